#!/usr/bin/env bash
# smoke-32bit.sh [--emulate]: runs the shipped 32-bit binaries, from the
# release ZIP (cpack --preset x86) unpacked into a folder whose path holds a
# space:
#   1. tangledemo.exe scrambles and unscrambles the sample back and exits 0
#      on the system close command;
#   2. posing as Windows 98 it refuses to run and exits 255;
#   3. tangler-check.exe passes the bundled TANGLER.DLL (exit 0), in the
#      checks that only a 32-bit run can show: the stdcall stack ("calling
#      convention") and the x87 unit ("floating point"); the 64-bit build's
#      tests run the others. TANGLE_SMOKE_ALL_CHECKS=1 runs every check;
#   4. the 32-bit build's key tests (build/x86/bin/core_tests.exe, KeyTest)
#      pass: the rows that only the x87 unit of a 32-bit build can fail.
#      (Not the rest of core_tests: qemu-i386 does not model all of the x87
#      unit, and reads a control word back without its reserved bit.)
# The driver that clicks and closes is the 64-bit demo-driver.exe, and the
# Wine prefix a 64-bit one, so that only the shipped binaries are 32-bit.
#
# Native path: this machine's kernel runs 32-bit x86 code, and Wine's 32-bit
# side runs as installed.
# Emulated path (the kernel refuses 32-bit code, or --emulate): Wine's
# 32-bit side through qemu-i386, with a binfmt_misc entry of this run's own
# that hands only this run's marked copy of Wine's 32-bit loader to it
# (scripts/lib/emulation.sh). Needs root and qemu-user 10 or later. The entry is
# removed when the script ends, also when a step fails or the script is
# interrupted.
#
# Under emulation each 32-bit process takes a second or more to start.
# Every step runs, each with a bound of its own, far beyond what it needs: a
# step that reaches it hangs, and fails.
#
# Exit codes: 0 every step passed; 1 a step failed or hung (the line before
# says which); 3 the 32-bit binaries could not be run here (no binfmt_misc,
# not root, no qemu-i386 or one too old), with the reason.
# Needs build/x86 built (it is packed) with core_tests.exe, and the 64-bit
# demo-driver.exe in build/x64.
set -u
cd "$(dirname "$0")/../.."
. scripts/lib/zip-steps.sh
. scripts/lib/emulation.sh

t0=$(date +%s)
emulate=no
case "${1:-}" in
    --emulate) emulate=yes ;;
    "") [ "$(bash scripts/setup/can-run-32bit.sh --arch)" = x86 ] || emulate=yes ;;
    *) echo "usage: $0 [--emulate]" >&2; exit 2 ;;
esac
elapsed() { echo $(($(date +%s) - t0)); }

work=$(mktemp -d)
session=no
program_steps=""
cleanup() {
    [ -z "$program_steps" ] || kill "$program_steps" 2>/dev/null
    [ $session = no ] || TANGLE_SESSION=smoke bash harness/wine.sh stop build/x64
    emulation_stop
    rm -rf "$work"
}
. scripts/lib/common.sh
at_exit cleanup

cannot() {
    echo "32-bit smoke: NOT RUN on the emulated path: $*."
    echo "The shipped 32-bit binaries were not run; the 64-bit build's tests stand for them."
    exit 3
}

if [ $emulate = yes ]; then
    mkdir "$work/emulation"
    emulation_start "$work/emulation" || cannot "$emulation_why"
    path="emulated (qemu-i386 through binfmt_misc entry $emulation_entry)"
else
    path="native"
fi
echo "32-bit smoke: $path path"

# A failure ends with the smoke's own summary.
failed_after() { echo "32-bit smoke ($path): FAILED after $(elapsed)s"; }
fail_more=failed_after

t=$(date +%s)
zip=$(zip_make build/x86) || fail "cpack --preset x86 did not make a checked ZIP"
dir=$(zip_unpack "$zip" "$work/Tangle Demo") || fail "cannot unpack $zip"
for f in build/x64/bin/demo-driver.exe build/x86/bin/core_tests.exe; do
    [ -f "$f" ] || fail "$f is not built"
done
echo "ZIP packed and unpacked into \"$dir\" in $(($(date +%s) - t))s"

# step NAME SECONDS WANT COMMAND...: one step, a program that must end
# with WANT. SECONDS bounds the step, far beyond what it takes even
# emulated: a step that runs out of it hangs, and fails.
step() {
    local name=$1 seconds=$2 want=$3 code
    shift 3
    zip_step "$name" "$seconds" "$want" "$@"
    code=$?
    [ $code -ne 124 ] || echo "FAIL $name: it did not finish within ${seconds}s: it hangs"
    [ $code -eq 0 ] || return 1
}
# gtest_step NAME COMMAND...: a step that runs a GoogleTest program, which
# must run at least one case: a filter that matches none passes in
# GoogleTest.
gtest_step() {
    local name=$1 log
    shift
    log=$(mktemp -p "$work")
    step "$name" $step_bound 0 "$@" | tee "$log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
    if grep -q 'Running 0 tests from' "$log"; then
        echo "FAIL $name: its filter selected no test"
        return 1
    fi
}
# What the demo driver's own waits may take: less than its step, so that a
# hang is reported by the driver, which says where.
driver_bound=600
step_bound=900

# A fresh prefix, booted here rather than copied from the template, so that
# its 32-bit half is set up by the 32-bit side on trial (under emulation,
# minutes): in a copy of the 64-bit template, booted where 32-bit code
# cannot run, no 32-bit program starts.
session=yes
# A wineserver left by a killed run may still serve the old prefix.
TANGLE_SESSION=smoke bash harness/wine.sh stop build/x64
rm -rf build/x64/wineprefix-smoke
status=0
TANGLE_SESSION=smoke TANGLE_PRIVATE_DISPLAY=1 TANGLE_FRESH_PREFIX=1 step "Wine prefix and session" $step_bound 0 \
    bash harness/wine.sh start build/x64 || status=1

export TANGLE_SESSION=smoke
. harness/wine.sh
wine_env_export build/x64
# Wine directly, not through "harness/wine.sh run", which prints only once a
# program has ended: a step that runs out of time still shows how far it
# got. The session's own background processes were started before, without
# our output.
driver=build/x64/bin/demo-driver.exe
checks=(--only "calling convention" --only "floating point")
[ -z "${TANGLE_SMOKE_ALL_CHECKS:-}" ] || checks=()
exe=$(win_path "$dir/tangledemo.exe")
# run_steps STEP...: the steps one after another, each whatever the one
# before did; its status is 1 when any failed, else 0.
run_steps() {
    local s code failed=0
    for s in "$@"; do
        case $s in
            try) step "round trip, exit 0 on the system close command" $step_bound 0 \
                "$WINE" "$driver" try "$exe" $driver_bound ;;
            win98) step "posing as Windows 98: refused, exit 255" $step_bound 0 \
                "$WINE" "$driver" win98 "$exe" $driver_bound ;;
            check) step "tangler-check.exe on the bundled TANGLER.DLL" $step_bound 0 \
                "$WINE" "$dir/tangler-check.exe" "${checks[@]}" "$(win_path "$dir/TANGLER.DLL")" ;;
            core) gtest_step "the 32-bit key tests" "$WINE" build/x86/bin/core_tests.exe --gtest_filter='KeyTest.*' ;;
        esac
        code=$?
        [ $code -eq 0 ] || failed=1
    done
    return $failed
}
if [ $status -eq 0 ]; then
    # The program's steps and the key tests run beside tangler-check's,
    # which is the longest: emulated, each process keeps one core busy, and
    # the machine has two. Their output is shown when they have ended (also
    # when one hung: the step's own bound ends it).
    run_steps try win98 core >"$work/program-steps.log" 2>&1 &
    program_steps=$!
    run_steps check || status=1
    wait $program_steps || status=1
    program_steps=""
    cat "$work/program-steps.log"
fi

case $status in
    0) echo "32-bit smoke ($path): PASSED in $(elapsed)s" ;;
    *) echo "32-bit smoke ($path): FAILED after $(elapsed)s" ;;
esac
exit $status
