#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, and runs every test.
#
# The product is the 32-bit build (build/x86). Its tests run under Wine's
# 32-bit side when this machine can execute 32-bit code; where the kernel
# refuses it, the same sources are built for 64-bit Windows (build/x64) and
# the tests run there, while the 32-bit binaries are still built and their
# PE headers checked.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh

# The one formatting rule (.clang-format), before anything is built.
bash scripts/check-format.sh

if bash scripts/can-run-32bit.sh; then
    arch=x86
    wine_tests=ON
else
    arch=x64
    wine_tests=OFF
    echo "note: this machine cannot run 32-bit x86 code; the tests run from the 64-bit build"
fi

cmake --preset x86 -DTANGLE_WINE_TESTS=$wine_tests >/dev/null
cmake --build --preset x86
if [ $arch = x64 ]; then
    ctest --preset x86
    cmake --preset x64 >/dev/null
    cmake --build --preset x64
fi

session() { TANGLE_PRIVATE_DISPLAY=1 bash harness/wine.sh "$1" "build/$arch"; }
trap 'session stop' EXIT
session start
ctest --preset $arch

# ---- The second compiler: Clang and LLD -----------------------------------
# The same sources, tests and tools built with Clang, warnings fatal. As
# above, the 32-bit build's PE headers are checked where its code cannot
# run, and the tests run from the build that this machine can run, in a
# Wine session of that build folder's own.
clang_session() { TANGLE_PRIVATE_DISPLAY=1 bash harness/wine.sh "$1" "build/clang-$arch"; }
cmake --preset clang-x86 -DTANGLE_WINE_TESTS=$wine_tests >/dev/null
cmake --build --preset clang-x86
if [ $arch = x64 ]; then
    ctest --preset clang-x86
    cmake --preset clang-x64 >/dev/null
    cmake --build --preset clang-x64
fi
trap 'session stop; clang_session stop' EXIT
clang_session start
ctest --preset clang-$arch

# A plain configure, as a user's, keeps warnings from stopping the build:
# only the presets above make them errors.
rm -rf build/plain
cmake -S . -B build/plain --toolchain cmake/mingw-i686.cmake -DTANGLE_BUILD_TESTS=OFF >/dev/null
if grep -q -- -Werror build/plain/core/CMakeFiles/tangle_core.dir/flags.make; then
    echo "FAIL: a configure without the presets makes warnings errors" >&2
    exit 1
fi

# --- What a user gets first: the run command, the release ZIP, and the
# --- shipped 32-bit binaries. Timed; each says what it ran.
bash scripts/check-run.sh
bash scripts/check-zip.sh
bash scripts/check-reproducible.sh
if ! bash scripts/can-run-32bit.sh; then
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
        # Registers a binfmt_misc entry of its own for the run, and removes it.
        smoke=0
        bash scripts/smoke-32bit.sh || smoke=$?
        case $smoke in
            0) ;;
            3|4) echo "note: the 32-bit smoke did not run in full (see above); the 64-bit build's tests stand" ;;
            *) exit "$smoke" ;;
        esac
    else
        echo "note: the shipped 32-bit binaries were not run, as this machine cannot run 32-bit code."
        echo "      CI=true as root runs them emulated; by hand: sudo bash scripts/smoke-32bit.sh"
    fi
fi
