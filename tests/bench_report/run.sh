#!/usr/bin/env bash
# The host test of the benchmark's report (CMakeLists.txt beside this).
#
#   run.sh BUILD   configures BUILD when needed, builds the test program
#                  there and runs it
#
# BUILD is the host build's folder, under build/. The host's GCC builds it,
# or its Clang where there is no g++ (the quick run's packages bring Clang,
# not g++). A build that fails fails the run, with its output.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD" >&2; exit 2; }
build=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$build/build.ninja" ]; then
    compilers=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc)
    command -v g++ >/dev/null || compilers=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    mkdir -p "$(dirname "$build")"
    cmake -S "$here" -B "$build" -G Ninja "${compilers[@]}" "${launcher[@]}" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log" >&2; echo "FAIL configuring the report's host test" >&2; exit 1; }
fi
cmake --build "$build" >"$build.build.log" 2>&1 ||
    { cat "$build.build.log" >&2; echo "FAIL building the report's host test" >&2; exit 1; }
exec "$build/bench_report_test"
