#!/usr/bin/env bash
# crash-ends.sh BUILD_DIR: runs crash_canary.exe under harness/wine.sh in
# the build's session, and passes when it ended by itself with a failing
# exit code and Wine's line that names the unhandled exception. A crash
# debugger that waits (Wine's default: winedbg, whose dialog waits for a
# click on a display) keeps it running until the run's bound ends it: a
# hang, and a failure.
set -u
build=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
# Far beyond a crash's end, emulated or on a busy machine: reaching it
# means that something waits.
bound=120
out=$(TANGLE_RUN_BOUND=$bound bash "$here/harness/wine.sh" run "$build" "$build/bin/crash_canary.exe" 2>&1)
code=$?
echo "$out"
fail() { echo "FAIL a crash under Wine: $*"; exit 1; }
grep -q 'crashing on purpose' <<<"$out" || fail "the program did not run (exit code $code)"
[ $code -ne 124 ] && [ $code -ne 137 ] || fail "it did not end within $bound s: a crash debugger waits"
[ $code -ne 0 ] || fail "it ended with exit code 0"
grep -q '^wine: Unhandled ' <<<"$out" || fail "no 'wine: Unhandled ...' line names the crash (exit code $code)"
echo "PASS a crash under Wine ends at once, with exit code $code, named"
