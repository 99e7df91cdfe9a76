#!/usr/bin/env bash
# crash-ends.sh BUILD_DIR: runs crash_canary.exe under harness/wine.sh in
# the build's session, plainly and crashing in a window procedure, and
# passes when each run ended by itself with a failing exit code and Wine's
# line that names the unhandled exception. A crash debugger that waits
# (Wine's default: winedbg, whose dialog waits for a click on a display),
# or Wine's own dialog that asks whether to start one, keeps the program
# running until the run's bound ends it: a hang, and a failure.
set -u
build=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
# Far beyond a crash's end, on a busy machine: reaching it
# means that something waits.
bound=120
failed=0
for how in "" --in-window-procedure; do
    what="a crash under Wine${how:+ ($how)}"
    out=$(TANGLE_RUN_BOUND=$bound bash "$here/harness/wine.sh" run "$build" "$build/bin/crash_canary.exe" $how 2>&1)
    code=$?
    echo "$out"
    why=""
    if ! grep -q 'crashing on purpose' <<<"$out"; then
        why="the program did not run (exit code $code)"
    elif [ $code -eq 124 ] || [ $code -eq 137 ]; then
        why="it did not end within $bound s: a crash debugger, or a dialog about one, waits"
    elif [ $code -eq 0 ]; then
        why="it ended with exit code 0"
    elif ! grep -q '^wine: Unhandled ' <<<"$out"; then
        why="no 'wine: Unhandled ...' line names the crash (exit code $code)"
    fi
    if [ -n "$why" ]; then
        echo "FAIL $what: $why"
        failed=1
    else
        echo "PASS $what ends at once, with exit code $code, named"
    fi
done
exit $failed
