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
# installed tree is mirrored in a temporary folder, as links, but for copies
# of its two loaders and two ntdll.so (Wine finds its own folders, and the
# loader for new processes, from where those are). The copy of the 32-bit
# loader is marked in a padding byte of its ELF header, and a binfmt_misc
# entry of our own, "tangledemo-i386", hands files with that mark, and only
# those, to qemu-i386. Wine's installed loader and every other 32-bit
# program on the machine are left as they were. Needs root and qemu-user.
# The entry is removed when the script ends, also when a step fails or the
# script is interrupted, and binfmt_misc unmounted if this script mounted
# it.
#
# Under emulation each 32-bit process takes a minute or more to start.
# Every step runs, each with a bound of its own, far beyond what it needs: a
# step that reaches it hangs, and fails.
#
# Exit codes: 0 every step passed; 1 a step failed or hung (the line before
# says which); 3 the 32-bit binaries could not be run here (no binfmt_misc,
# not root, no qemu-i386), with the reason.
# Needs build/x86 built (it is packed) with core_tests.exe, and the 64-bit
# demo-driver.exe in build/x64.
set -u
cd "$(dirname "$0")/.."
. scripts/zip-steps.sh

t0=$(date +%s)
emulate=no
case "${1:-}" in
    --emulate) emulate=yes ;;
    "") [ "$(bash scripts/can-run-32bit.sh --arch)" = x86 ] || emulate=yes ;;
    *) echo "usage: $0 [--emulate]" >&2; exit 2 ;;
esac
elapsed() { echo $(($(date +%s) - t0)); }

binfmt=/proc/sys/fs/binfmt_misc
entry_name=tangledemo-i386
mark='\x54'   # byte 15 of e_ident, padding that loaders ignore
work=$(mktemp -d)
mounted=no
registered=no
session=no
program_steps=""
cleanup() {
    [ -z "$program_steps" ] || kill "$program_steps" 2>/dev/null
    [ $session = no ] || TANGLE_SESSION=smoke bash harness/wine.sh stop build/x64
    if [ $registered = yes ]; then
        echo -1 >"$binfmt/$entry_name" && echo "binfmt_misc entry $entry_name removed"
    fi
    [ $mounted = no ] || umount "$binfmt"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# mirror_wine ROOT: Wine's installed tree under ROOT/usr as links, but for
# copies of both loaders and both ntdll.so, the 32-bit loader marked.
mirror_wine() {
    local root=$1 arch lib d f
    mkdir -p "$root/usr/lib/wine" "$root/usr/share"
    ln -s /usr/share/wine "$root/usr/share/wine"
    for arch in i386 x86_64; do
        lib=/usr/lib/$arch-linux-gnu/wine
        mkdir -p "$root$lib/$arch-unix"
        for d in "$lib"/*-windows; do ln -s "$d" "$root$d"; done
        for f in "$lib/$arch-unix"/*; do ln -s "$f" "$root$f"; done
        rm "$root$lib/$arch-unix/ntdll.so"
        cp "$lib/$arch-unix/ntdll.so" "$root$lib/$arch-unix/ntdll.so"
    done
    cp /usr/lib/wine/wine /usr/lib/wine/wine64 "$root/usr/lib/wine/"
    printf "$mark" | dd of="$root/usr/lib/wine/wine" bs=1 seek=15 conv=notrunc status=none
}

cannot() {
    echo "32-bit smoke: NOT RUN on the emulated path: $*."
    echo "The shipped 32-bit binaries were not run; the 64-bit build's tests stand for them."
    exit 3
}

if [ $emulate = yes ]; then
    path="emulated (qemu-i386 through binfmt_misc entry $entry_name)"
    [ "$(id -u)" -eq 0 ] || cannot "registering a binfmt_misc entry needs root"
    qemu=$(command -v qemu-i386) || cannot "qemu-i386 is not installed (Debian package qemu-user)"
    if [ ! -e "$binfmt/register" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || cannot "binfmt_misc cannot be mounted on $binfmt"
        mounted=yes
    fi
    # Left by a run that was killed before its clean-up: its loader copy is
    # gone with its temporary folder, so the entry can only do harm.
    if [ -e "$binfmt/$entry_name" ]; then
        echo -1 >"$binfmt/$entry_name" || cannot "a binfmt_misc entry $entry_name, left by an earlier run, cannot be removed"
        echo "binfmt_misc entry $entry_name, left by an earlier run, removed"
    fi

    mirror_wine "$work/root"
    magic="\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00$mark\\x02\\x00\\x03\\x00"
    mask='\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    # F: the kernel opens qemu-i386 now, so it is found in any mount
    # namespace the 32-bit processes start in.
    printf '%s' ":$entry_name:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>/dev/null ||
        cannot "the kernel refused the binfmt_misc entry"
    registered=yes
    echo "binfmt_misc entry $entry_name registered: $qemu runs Wine's marked 32-bit loader"
    export TANGLE_WINE_LOADERS="$work/root/usr/lib/wine"
else
    path="native"
fi
echo "32-bit smoke: $path path"

fail() { echo "FAIL $*"; echo "32-bit smoke ($path): FAILED after $(elapsed)s"; exit 1; }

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
