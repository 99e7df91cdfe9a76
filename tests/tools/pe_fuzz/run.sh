#!/usr/bin/env bash
# The fuzz target of tangler-check's PE reader (CMakeLists.txt beside this).
#
#   run.sh replay BUILD REFERENCE   runs every input of the seed corpus once
#   run.sh fuzz BUILD REFERENCE     a million inputs from a fixed seed, new
#                                   inputs kept under BUILD, not here
#
# BUILD is the host build's folder (configured and built here when needed);
# REFERENCE the reference TANGLER.DLL of the tree that runs this, accepted
# beside the two in the corpus. Any finding of libFuzzer or a sanitizer,
# or a build that fails, fails the run; a finding's input is kept in
# BUILD/findings/, to be added to the corpus once it is fixed.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 replay|fuzz BUILD REFERENCE" >&2; exit 2; }
mode=$1 build=$2 reference=$3
here=$(cd "$(dirname "$0")" && pwd)
case "$mode" in replay | fuzz) ;; *) echo "usage: $0 replay|fuzz BUILD REFERENCE" >&2; exit 2 ;; esac

if [ ! -f "$build/build.ninja" ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log" >&2; echo "FAIL configuring the fuzz target (is libclang-rt-dev, the runtime of the installed Clang, installed?)" >&2; exit 1; }
fi
cmake --build "$build" >"$build.build.log" 2>&1 || { cat "$build.build.log" >&2; echo "FAIL building the fuzz target" >&2; exit 1; }

corpus=("$here"/corpus/*)
[ -f "${corpus[0]}" ] || { echo "FAIL the seed corpus $here/corpus is empty" >&2; exit 1; }
export PE_FUZZ_REFERENCES="$here/corpus/reference-x86.dll:$here/corpus/reference-x64.dll:$reference"
mkdir -p "$build/findings"
if [ "$mode" = replay ]; then
    "$build/pe_fuzz" -artifact_prefix="$build/findings/" "${corpus[@]}"
    echo "replayed ${#corpus[@]} inputs of the seed corpus"
    exit 0
fi
# New inputs go to a folder of the build's, which starts empty each time:
# the run is the same from the same seed.
rm -rf "$build/found"
mkdir -p "$build/found"
status=0
"$build/pe_fuzz" -runs=1000000 -seed=1 -max_len=131072 -print_final_stats=1 \
    -artifact_prefix="$build/findings/" "$build/found" "$here/corpus" >"$build/fuzz.log" 2>&1 || status=$?
grep -E '^(pe_fuzz|stat::number_of_executed_units|stat::average_exec_per_sec|Done|INFO: seed)' "$build/fuzz.log" || true
if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/fuzz.log" >&2
    echo "FAIL the fuzz target found a fault (exit code $status); the input is in $build/findings/" >&2
    exit 1
fi
