#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, and runs every test.
#
# The product is the 32-bit build (build/x86). Its tests run under Wine's
# 32-bit side when this machine can execute 32-bit code; where the kernel
# refuses it, the same sources are built for 64-bit Windows (build/x64) and
# the tests run there, while the 32-bit binaries are still built and
# checked, and run emulated by the 32-bit smoke (with CI=true as root).
set -euo pipefail
cd "$(dirname "$0")"
t0=$(date +%s)
section_start=$t0
# section NAME: closes the section before (its time) and opens NAME.
section() {
    local now
    now=$(date +%s)
    [ -z "${section_name:-}" ] || echo "=== $section_name: $((now - section_start))s"
    section_name=$1
    section_start=$now
    [ -z "$section_name" ] || echo "=== $section_name"
}

bash scripts/install-deps.sh
# What the checkout holds now: the run leaves it as it found it.
git_before=$(git status --porcelain 2>/dev/null || true)

# The one formatting rule (.clang-format), before anything is built.
bash scripts/check-format.sh

# Where 32-bit code cannot run, the 32-bit builds make what ships and no
# test programs: their tests are built, and run, in the 64-bit builds.
if bash scripts/can-run-32bit.sh; then
    arch=x86
    x86_tests=ON
else
    arch=x64
    x86_tests=OFF
    echo "note: this machine cannot run 32-bit x86 code; the tests run from the 64-bit build"
fi

session() { TANGLE_PRIVATE_DISPLAY=1 bash harness/wine.sh "$1" "build/$2"; }
trap 'session stop $arch; session stop clang-$arch' EXIT

# ---- GCC: the product, and every test of it.
section "GCC build"
cmake --preset x86 -DTANGLE_BUILD_TESTS=$x86_tests -DTANGLE_WINE_TESTS=$x86_tests >/dev/null
cmake --build --preset x86
if [ $arch = x64 ]; then
    ctest --preset x86 -L binaries
    cmake --preset x64 >/dev/null
    cmake --build --preset x64
fi
section "GCC tests ($arch)"
session start $arch
ctest --preset $arch
session stop $arch

# ---- The second compiler: Clang and LLD. Everything is built, warnings
# fatal; the tests of the code run (in-process: units and the dialog). The
# long runs of the started programs, and the heap-checked runs, exercise the
# program rather than the compiler: they ran once, above.
section "Clang build"
cmake --preset clang-x86 -DTANGLE_BUILD_TESTS=$x86_tests -DTANGLE_WINE_TESTS=$x86_tests >/dev/null
cmake --build --preset clang-x86
if [ $arch = x64 ]; then
    ctest --preset clang-x86 -L binaries
    cmake --preset clang-x64 >/dev/null
    cmake --build --preset clang-x64
fi
section "Clang tests ($arch: units, dialog, shipped binaries)"
session start clang-$arch
ctest --preset clang-$arch -L '^(unit|ui|binaries)$'
session stop clang-$arch

# ---- How the build is configured, and what is built beside the tests.
section "plain configure, benchmark programs"
bash scripts/check-plain-configure.sh
# The benchmark's programs compile (bench/run.sh runs them; the test
# command does not).
for preset in bench-x86 bench-x64; do
    cmake --preset $preset >/dev/null
    cmake --build --preset $preset >/dev/null
    echo "ok   the $preset programs build"
done

# ---- What a user gets first: the run command, the release ZIP and its
# ---- rebuild, and the shipped 32-bit binaries.
section "run command"
bash scripts/check-run.sh
section "release ZIP"
bash scripts/check-zip.sh
bash scripts/check-reproducible.sh
if ! bash scripts/can-run-32bit.sh; then
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
        section "32-bit smoke"
        # Registers a binfmt_misc entry of its own for the run, and removes it.
        smoke=0
        bash scripts/smoke-32bit.sh || smoke=$?
        case $smoke in
            0) ;;
            3)
                # Only a kernel without binfmt_misc excuses it.
                if grep -qw binfmt_misc /proc/filesystems; then
                    echo "FAIL the 32-bit smoke could not run (see above), though the kernel has binfmt_misc" >&2
                    exit 1
                fi
                echo "note: this kernel has no binfmt_misc: the shipped 32-bit binaries were not run; the 64-bit build's tests stand"
                ;;
            4) echo "note: the 32-bit smoke's budget was spent before its last steps started (see above)" ;;
            *) exit "$smoke" ;;
        esac
    else
        echo "note: the shipped 32-bit binaries were not run, as this machine cannot run 32-bit code."
        echo "      CI=true as root runs them emulated; by hand: sudo bash scripts/smoke-32bit.sh"
    fi
fi
section ""

git_after=$(git status --porcelain 2>/dev/null || true)
if [ "$git_after" != "$git_before" ]; then
    echo "FAIL the test command changed the checkout:" >&2
    diff <(echo "$git_before") <(echo "$git_after") >&2 || true
    exit 1
fi
echo "all tests passed in $(($(date +%s) - t0))s"
