#!/usr/bin/env bash
# stress-tests.sh [--stress] [--full] [RUNS]: runs the test command RUNS
# times (5 unless given), one after the other, each in a fresh clone of this
# checkout's HEAD with an empty compiler cache, and ends with "N passed, M
# failed", counting runs. With --full, each run is the full run (./test.sh
# --full). With --stress, stress-ng keeps every core busy meanwhile
# (stress-ng --cpu <cores>), as on a shared CI machine. A developer's tool:
# the test command does not run it.
#
# Each run's output goes to a log beside its clone, in one folder under
# /tmp, which is kept when a run fails and removed when all passed. The
# environment is passed on (CI=true, say, runs what CI runs).
set -u
cd "$(dirname "$0")/.."
root=$(pwd)

stress=no
tier=()
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --stress) stress=yes ;;
        --full) tier=(--full) ;;
        [1-9]*) runs=$1 ;;
        *) echo "usage: $0 [--stress] [--full] [RUNS]" >&2; exit 2 ;;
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
    if [ -n "$run" ] && kill -0 "$run" 2>/dev/null; then
        kill "$run" 2>/dev/null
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
    (cd "$clone" && CCACHE_DIR="$work/ccache-$i" exec ./test.sh "${tier[@]}") >"$work/run-$i.log" 2>&1 </dev/null &
    run=$!
    if wait $run; then
        passed=$((passed + 1))
        verdict=passed
        rm -rf "$clone" "$work/ccache-$i"
    else
        failed=$((failed + 1))
        verdict="FAILED (log: $work/run-$i.log, clone kept: $clone)"
    fi
    echo "run $i of $runs (${tier[*]:-quick}) at $commit${load:+, under stress-ng}: $verdict in $(($(date +%s) - start))s"
done

echo "$passed passed, $failed failed"
if [ $failed -eq 0 ]; then rm -rf "$work"; fi
[ $failed -eq 0 ]
