#!/usr/bin/env bash
# stress-tests.sh [--stress] [--full | --run] [--interrupt WHEN |
#                 --terminate WHEN] [RUNS]:
# runs the test command RUNS
# times (5 unless given), one after the other, each in a fresh clone of this
# checkout's HEAD with an empty compiler cache, and ends with "N passed, M
# failed", counting runs. With --full, each run is the full run (./test.sh
# --full). With --stress, stress-ng keeps every core busy meanwhile
# (stress-ng --cpu <cores>), as on a shared CI machine.
#
# With --interrupt, each run is interrupted as Ctrl+C would (SIGINT to its
# process group), and passes when it ends with nothing of its own left
# running. With --terminate, test.sh alone is sent a TERM (as a service
# manager or a CI runner that cancels a job may send it), and the run
# passes when test.sh and everything of the clone have ended within 10 s
# of it. WHEN is build (once it is compiling), tests (once Wine runs its
# first tests) or wow64 (once a WoW64 root with the clone bound in runs a
# wineserver: the full run's WoW64 lane).
#
# With --run, each run is ./run.sh, the program's run, in place of the test
# command: WHEN is build (once it is compiling) or tests (once Wine runs the
# program), and the run passes as above.
#
# After every run, a process whose command line, working folder or Wine
# prefix is under the run's clone fails it, and so does a root of
# scripts/setup/bare-machine.sh (its folder, or a mount in it) that appeared
# during the run and is still there. A developer's tool: the test command does not run
# it.
#
# Each run's output goes to a log beside its clone, in one folder under
# /tmp, which is kept when a run fails and removed when all passed. The
# environment is passed on (CI=true, say, runs what CI runs).
set -u
cd "$(dirname "$0")/../.."
root=$(pwd)

stress=no
interrupt=""
signal=""
tier=()
command=./test.sh
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --stress) stress=yes ;;
        --full) tier=(--full) ;;
        --run) command=./run.sh ;;
        --interrupt | --terminate)
            [ "$1" = --interrupt ] && signal=INT || signal=TERM
            interrupt=${2:-}
            case "$interrupt" in build | tests | wow64) shift ;; *) echo "usage: $0 $1 build|tests|wow64" >&2; exit 2 ;; esac ;;
        [1-9]*) runs=$1 ;;
        *) echo "usage: $0 [--stress] [--full | --run] [--interrupt|--terminate build|tests|wow64] [RUNS]" >&2; exit 2 ;;
    esac
    shift
done
if [ $command = ./run.sh ] && { [ ${#tier[@]} -gt 0 ] || [ "$interrupt" = wow64 ]; }; then
    echo "usage: --run takes neither --full nor wow64: run.sh has one tier and no WoW64 lane" >&2
    exit 2
fi
name=${command#./}

bash scripts/setup/install-deps.sh full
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
. scripts/lib/common.sh
at_exit cleanup

if [ $stress = yes ]; then
    stress-ng --cpu "$(nproc)" --quiet &
    load=$!
    echo "stress-ng --cpu $(nproc) keeps the machine busy (pid $load)"
fi

# leftovers DIR: the processes still running whose command line, working
# folder or Wine prefix is under DIR, as "pid (name)" words: a run that
# ended must have ended everything it started. One look at every process
# takes a few processes, not a few for each: the verdict of --terminate
# is as late as the look.
leftovers() {
    local dir=$1 pid found=()
    for pid in $(
        {
            grep -lzsF -- "$dir/" /proc/[0-9]*/cmdline
            grep -lzs -- "^WINEPREFIX=$dir/" /proc/[0-9]*/environ
            find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$dir" -o -lname "$dir/*" \) -print 2>/dev/null
        } | sed -n 's|^/proc/\([0-9]*\)/.*|\1|p' | sort -un
    ); do
        # Not this script, nor the looks above (gone by now).
        [ "$pid" != $$ ] && [ -d "/proc/$pid" ] || continue
        found+=("$pid ($(cat "/proc/$pid/comm" 2>/dev/null))")
    done
    echo "${found[*]}"
}

# now_ms: the time in milliseconds.
now_ms() {
    local us=${EPOCHREALTIME//[!0-9]/}
    echo $((us / 1000))
}

# root_traces: the roots of scripts/setup/bare-machine.sh that exist now,
# and the mounts in them, a line each.
root_traces() {
    {
        ls -d "${TMPDIR:-/tmp}"/bare-machine.* 2>/dev/null
        awk '$2 ~ "^'"${TMPDIR:-/tmp}"'/bare-machine\\." { print $2 }' /proc/mounts
    } | sort
}

# in_root_wineserver CLONE: a wineserver runs in a root of
# scripts/setup/bare-machine.sh into which CLONE is bound.
in_root_wineserver() {
    local root p
    root=$(awk -v c="$1" '$2 ~ "/bare-machine\\.[^/]*" c "$" { sub(c "$", "", $2); print $2; exit }' /proc/mounts)
    [ -n "$root" ] || return 1
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
        case $(cat "$p/comm" 2>/dev/null) in wineserver*) return 0 ;; esac
    done
    return 1
}

# interrupt_when_busy CLONE LOG: waits until the run is compiling (a
# compiler working in CLONE) or running its tests (a wineserver of a prefix
# in CLONE: Debian's is named wineserver64 or wineserver32), in the section
# that WHEN names (run.sh has no sections), then sends the signal: SIGINT
# to its process group, or SIGTERM to the script alone; its time in
# $sent_ms. 1 when the run ended first.
interrupt_when_busy() {
    local clone=$1 log=$2 section want
    case $interrupt in
        build) section="=== GCC build" want=cc1plus
            [ ${#tier[@]} -eq 0 ] || section="=== Builds of the lanes that run beside the rest" ;;
        tests) section="=== GCC tests" want=wineserver
            [ ${#tier[@]} -eq 0 ] || section="=== The lanes beside the rest, started" ;;
        wow64) section="=== The lanes beside the rest, started" want=wineserver ;;
    esac
    [ $command = ./test.sh ] || section=""
    while running "$run"; do
        # wow64: once a root of scripts/setup/bare-machine.sh has the clone
        # bound in and a wineserver runs in it.
        if [ "$interrupt" = wow64 ] && ! in_root_wineserver "$clone"; then
            sleep 0.2
            continue
        fi
        if { [ -z "$section" ] || grep -qF "$section" "$log"; } && [[ " $(leftovers "$clone") " == *"($want"* ]]; then
            if [ "$signal" = INT ]; then
                kill -INT -- "-$run" 2>/dev/null
                echo "interrupted (SIGINT to the process group) during the ${interrupt}"
            else
                kill -TERM "$run" 2>/dev/null
                echo "sent SIGTERM to $name alone during the ${interrupt}"
            fi
            sent_ms=$(now_ms)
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
    traces_before=$(root_traces)
    # Cold, as the time targets are: an empty compiler cache of its own (the
    # Wine prefix template is made inside the clone). In the background, so
    # that an interrupt ends this at once.
    # In a session of its own, so that its process group is its alone. With
    # SIGINT at its default, as a terminal's foreground command has it: a
    # command that a script starts in the background ignores SIGINT, and
    # bash cannot trap a signal ignored when it started, so test.sh would
    # not see the SIGINT of --interrupt as it sees Ctrl+C.
    (cd "$clone" && CCACHE_DIR="$work/ccache-$i" exec env --default-signal=INT setsid "$command" "${tier[@]}") \
        >"$work/run-$i.log" 2>&1 </dev/null &
    run=$!
    interrupted=no
    late=""
    if [ -n "$interrupt" ]; then
        interrupt_when_busy "$clone" "$work/run-$i.log" && interrupted=yes
    fi
    if [ "$signal" = TERM ] && [ $interrupted = yes ]; then
        # The script and everything of the clone must be gone within 10 s of
        # the TERM: gone at a look that ended by then.
        ended=no
        while :; do
            left=$(leftovers "$clone")
            took_ms=$(($(now_ms) - sent_ms))
            if ! running "$run" && [ -z "$left" ]; then ended=yes; break; fi
            [ $took_ms -lt 10000 ] || break
            sleep 0.1
        done
        if [ $ended = yes ] && [ $took_ms -le 10000 ]; then
            echo "$name and all it started had ended $((took_ms / 1000)).$((took_ms % 1000 / 100)) s after the TERM"
        elif [ $ended = yes ]; then
            late="$name and all it started had ended only by $((took_ms / 1000)).$((took_ms % 1000 / 100)) s after the TERM"
        elif running "$run"; then
            late="$name still running 10 s after the TERM"
        else
            late="processes of the clone still running 10 s after the TERM: $left"
        fi
        # What is still there is ended now, and the run fails.
        [ -z "$late" ] || kill -TERM -- "-$run" 2>/dev/null
    fi
    status=0
    wait $run || status=$?
    run=""
    # An interrupted run passes when it stopped (with a failure) and left
    # nothing running; one that ended before it could be interrupted fails.
    if [ -n "$interrupt" ]; then
        if [ $interrupted = yes ] && [ $status -ne 0 ] && [ -z "$late" ]; then status=0; else status=1; fi
    fi
    # A process that was just told to end may take a moment: what is still
    # there after half a minute is left running.
    for _ in $(seq 300); do
        left=$(leftovers "$clone")
        [ -n "$left" ] || break
        sleep 0.1
    done
    traces=$(comm -13 <(echo "$traces_before") <(root_traces) | tr '\n' ' ')
    if [ $status -eq 0 ] && [ -z "$left" ] && [ -z "$traces" ]; then
        passed=$((passed + 1))
        verdict=passed
        rm -rf "$clone" "$work/ccache-$i"
    else
        failed=$((failed + 1))
        verdict="FAILED (log: $work/run-$i.log, clone kept: $clone)"
        [ -z "$late" ] || verdict="$verdict, $late"
        [ -z "$left" ] || verdict="$verdict, processes left running: $left"
        [ -z "$traces" ] || verdict="$verdict, roots left on disk or mounted: $traces"
    fi
    what=${tier[*]:-quick}
    [ $command = ./test.sh ] || what=$name
    echo "run $i of $runs ($what) at $commit${load:+, under stress-ng}: $verdict in $(($(date +%s) - start))s"
done

echo "$passed passed, $failed failed"
if [ $failed -eq 0 ]; then rm -rf "$work"; fi
[ $failed -eq 0 ]
