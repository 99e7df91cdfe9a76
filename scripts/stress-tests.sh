#!/usr/bin/env bash
# stress-tests.sh [--stress] [--full] [--interrupt build|tests] [RUNS]:
# runs the test command RUNS
# times (5 unless given), one after the other, each in a fresh clone of this
# checkout's HEAD with an empty compiler cache, and ends with "N passed, M
# failed", counting runs. With --full, each run is the full run (./test.sh
# --full). With --stress, stress-ng keeps every core busy meanwhile
# (stress-ng --cpu <cores>), as on a shared CI machine. With --interrupt,
# each run is interrupted as Ctrl+C would (SIGINT to its process group)
# once it is compiling (build) or once Wine runs its tests (tests), and
# passes when it ends with nothing of its own left running. After every
# run, a process whose command line, working folder or Wine prefix is under
# the run's clone fails it. A developer's tool: the test command does not
# run it.
#
# Each run's output goes to a log beside its clone, in one folder under
# /tmp, which is kept when a run fails and removed when all passed. The
# environment is passed on (CI=true, say, runs what CI runs).
set -u
cd "$(dirname "$0")/.."
root=$(pwd)

stress=no
interrupt=""
tier=()
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --stress) stress=yes ;;
        --full) tier=(--full) ;;
        --interrupt)
            interrupt=${2:-}
            case "$interrupt" in build | tests) shift ;; *) echo "usage: $0 --interrupt build|tests" >&2; exit 2 ;; esac ;;
        [1-9]*) runs=$1 ;;
        *) echo "usage: $0 [--stress] [--full] [--interrupt build|tests] [RUNS]" >&2; exit 2 ;;
    esac
    shift
done

bash scripts/install-deps.sh
if [ $stress = yes ] && ! command -v stress-ng >/dev/null; then
    echo "stress-tests: stress-ng is not installed (Debian package stress-ng)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/tangle-stress.XXXXXX)
load=""
run=""
cleanup() {
    # The run's whole process group: test.sh, and what it runs in the
    # foreground (its own background jobs it ends itself, on the TERM).
    if [ -n "$run" ] && kill -0 "$run" 2>/dev/null; then
        kill -TERM -- "-$run" 2>/dev/null
        wait "$run" 2>/dev/null
    fi
    if [ -n "$load" ]; then
        kill "$load" 2>/dev/null
        wait "$load" 2>/dev/null
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $stress = yes ]; then
    stress-ng --cpu "$(nproc)" --quiet &
    load=$!
    echo "stress-ng --cpu $(nproc) keeps the machine busy (pid $load)"
fi

# leftovers DIR: the processes still running whose command line, working
# folder or Wine prefix is under DIR, as "pid (name)" words: a run that
# ended must have ended everything it started.
leftovers() {
    local dir=$1 p pid found=()
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ "$pid" != $$ ] || continue
        if tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF "$dir/" ||
            [[ $(readlink "$p/cwd" 2>/dev/null)/ == "$dir"/* ]] ||
            tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -q "^WINEPREFIX=$dir/"; then
            found+=("$pid ($(cat "$p/comm" 2>/dev/null))")
        fi
    done
    echo "${found[*]}"
}

# interrupt_when_busy CLONE LOG: waits until the run is compiling (a
# compiler working in CLONE) or running its tests (a wineserver of a prefix
# in CLONE: Debian's is named wineserver64 or wineserver32), after its
# section began, then sends SIGINT to its process group; 1 when the run
# ended first.
interrupt_when_busy() {
    local clone=$1 log=$2 section=GCC\ build want=cc1plus
    [ "$interrupt" = build ] || { section="GCC tests"; want=wineserver; }
    while kill -0 "$run" 2>/dev/null; do
        if grep -q "^=== $section" "$log" && [[ " $(leftovers "$clone") " == *"($want"* ]]; then
            kill -INT -- "-$run" 2>/dev/null
            echo "interrupted during the ${interrupt}"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

commit=$(git rev-parse --short HEAD)
passed=0
failed=0
for i in $(seq 1 "$runs"); do
    clone=$work/run-$i
    git clone -q "$root" "$clone"
    git -C "$clone" checkout -q "$commit"
    start=$(date +%s)
    # Cold, as the time targets are: an empty compiler cache of its own (the
    # Wine prefix template is made inside the clone). In the background, so
    # that an interrupt ends this at once.
    # In a session of its own, so that its process group is its alone.
    (cd "$clone" && CCACHE_DIR="$work/ccache-$i" exec setsid ./test.sh "${tier[@]}") >"$work/run-$i.log" 2>&1 </dev/null &
    run=$!
    interrupted=no
    if [ -n "$interrupt" ]; then
        interrupt_when_busy "$clone" "$work/run-$i.log" && interrupted=yes
    fi
    status=0
    wait $run || status=$?
    run=""
    # An interrupted run passes when it stopped (with a failure) and left
    # nothing running; one that ended before it could be interrupted fails.
    if [ -n "$interrupt" ]; then
        if [ $interrupted = yes ] && [ $status -ne 0 ]; then status=0; else status=1; fi
    fi
    # A process that was just told to end may take a moment: what is still
    # there after half a minute is left running.
    for _ in $(seq 300); do
        left=$(leftovers "$clone")
        [ -n "$left" ] || break
        sleep 0.1
    done
    if [ $status -eq 0 ] && [ -z "$left" ]; then
        passed=$((passed + 1))
        verdict=passed
        rm -rf "$clone" "$work/ccache-$i"
    else
        failed=$((failed + 1))
        verdict="FAILED (log: $work/run-$i.log, clone kept: $clone)"
        [ -z "$left" ] || verdict="$verdict, processes left running: $left"
    fi
    echo "run $i of $runs (${tier[*]:-quick}) at $commit${load:+, under stress-ng}: $verdict in $(($(date +%s) - start))s"
done

echo "$passed passed, $failed failed"
if [ $failed -eq 0 ]; then rm -rf "$work"; fi
[ $failed -eq 0 ]
