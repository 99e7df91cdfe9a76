#!/usr/bin/env bash
# bench/run.sh [--runs N] [--quick]
#
# Measures tangledemo.exe against the two baseline programs and prints the
# table and a summary line. With --runs N (N >= 2) it runs the whole set N
# times and prints the medians, the spread of every figure, and the summary
# of the medians. --quick makes every measurement short (a smoke run; its
# figures mean little).
#
# Builds the programs (target bench_programs) in the presets' folders:
# build/x86, the 32-bit product, whose stripped size and imports are the
# footprint, and, on machines that cannot run 32-bit x86 code, build/x64,
# whose programs are then the ones measured. The measurements run in a Wine
# session of their own on a private Xvfb, which is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=1
quick=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --quick) quick=--quick; shift ;;
        *) echo "usage: bench/run.sh [--runs N] [--quick]" >&2; exit 2 ;;
    esac
done

bash scripts/setup/install-deps.sh quick

# build_preset PRESET: configures (once) and builds the benchmark's programs;
# quiet unless it fails, then with the whole output.
build_preset() {
    local log=build/bench-build-$1.log
    mkdir -p build
    if ! { { [ -f "build/$1/CMakeCache.txt" ] || cmake --preset "$1"; } &&
        cmake --build --preset "$1" --target bench_programs; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "bench/run.sh: the build of $1 failed (above)" >&2
        exit 1
    fi
}
x86=build/x86
build_preset x86

build=build/$(bash scripts/setup/can-run-32bit.sh --arch)
if [ $build != $x86 ]; then
    # This machine's kernel cannot execute 32-bit x86 code, which Wine's
    # 32-bit side is: measure the same sources built for 64-bit Windows.
    echo "note: this machine cannot run 32-bit x86 code; measuring the 64-bit build under wine64" >&2
    build_preset x64
fi

results=$root/$build/bench-results
rm -rf "$results"
mkdir -p "$results"
facts=$results/facts.txt

# ---- 5. Footprint, from the 32-bit build as shipped: stripped copies.
# The shipped tree's tools, from its facts (its configure writes them).
. $x86/tree-facts.sh || { echo "bench: cannot read $x86/tree-facts.sh" >&2; exit 1; }
strip=$tree_strip
# dlls_of FILE: the DLLs FILE imports, comma-separated.
dlls_of() { scripts/checks/check-pe.py imports-of "$1" | cut -d'!' -f1 | LC_ALL=C sort -u | paste -sd, -; }
stripped_size() {
    cp "$1" "$results/stripped.tmp"
    $strip "$results/stripped.tmp"
    stat -c %s "$results/stripped.tmp"
    rm -f "$results/stripped.tmp"
}
# Judged as the shipped_imports test judges them: every import from a DLL
# of every Windows, and in the oldest Windows its binary declares.
imports_ok=1
scripts/checks/check-pe.py --facts $x86/tree-facts.json imports $x86/bin "$tree_windows_functions" "$tree_system_dlls" \
    "$tree_xp_msvcrt_implib" "$tree_nm" >/dev/null || imports_ok=0
{
    echo "foot.exe_bytes $(stripped_size $x86/bin/tangledemo.exe)"
    echo "foot.exe_unstripped_bytes $(stat -c %s $x86/bin/tangledemo.exe)"
    echo "foot.dll_bytes $(stripped_size $x86/bin/TANGLER.DLL)"
    echo "foot.dll_unstripped_bytes $(stat -c %s $x86/bin/TANGLER.DLL)"
    echo "foot.b1_bytes $(stripped_size $x86/bin/baseline_getmessage.exe)"
    echo "foot.b2_bytes $(stripped_size $x86/bin/baseline_polling.exe)"
    echo "foot.exe_imports $(dlls_of $x86/bin/tangledemo.exe)"
    echo "foot.dll_imports $(dlls_of $x86/bin/TANGLER.DLL)"
    echo "foot.imports_ok $imports_ok"
} >"$facts"

# ---- The Wine session: its own prefix and a private display.
export TANGLE_SESSION=bench
export TANGLE_PRIVATE_DISPLAY=1
session() { bash harness/wine.sh "$1" "$build"; }
trap 'session stop' EXIT
session start
. harness/wine.sh
wine_env_export "$build"
wineserver_pid=$(cat "$TANGLE_SESSION_DIR/wineserver.pid")
xserver_pid=$(cat "$TANGLE_SESSION_DIR/xvfb.pid")

{
    echo "machine.cpu $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1 ) x$(nproc)"
    echo "machine.kernel $(uname -r)"
    echo "machine.wine $($WINE --version) $(basename "$WINE")"
    echo "machine.load_before $(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"
} >>"$facts"

# Windows programs write to files, never to a pipe or to this script's own
# output: Wine's background processes (services, the desktop's explorer),
# started by whichever program needs them first, inherit its output and
# keep it open after it has ended, so a reader would wait for ever.
wine_to() {   # wine_to FILE PROGRAM ARGS...: output to FILE, messages to FILE.err, without CRs
    local file=$1 rc=0
    shift
    "$WINE" "$@" </dev/null >"$file.raw" 2>"$file.err.raw" || rc=$?
    tr -d '\r' <"$file.raw" >"$file"
    tr -d '\r' <"$file.err.raw" >"$file.err"
    rm -f "$file.raw" "$file.err.raw"
    return $rc
}

# ---- 1-4 (and 6), alternating the programs, as many runs as asked.
driver() { local out=$1; shift; wine_to "$out" "$build/bin/bench_driver.exe" "$@"; }
for i in $(seq 1 "$runs"); do
    echo "run $i of $runs..." >&2
    # ---- 6. The reference library, in-process.
    wine_to "$results/library-$i.txt" "$build/bin/tangler_speed.exe" || echo "warning: the library's round trip failed" >&2
    driver "$results/table-$i.txt" $quick --wineserver-pid "$wineserver_pid" --xserver-pid "$xserver_pid" \
        --facts "Z:$facts" --facts "Z:$results/library-$i.txt" --out "Z:$results/run-$i.txt"
    sed 's/^/  /' "$results/table-$i.txt.err" >&2
    if [ "$runs" -gt 1 ]; then grep '^SUMMARY' "$results/table-$i.txt" | sed "s/^/run $i: /" >&2; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')

if [ "$runs" -gt 1 ]; then
    driver "$results/table.txt" --aggregate $(for i in $(seq 1 "$runs"); do echo "Z:$results/run-$i.txt"; done)
    cat "$results/table.txt"
else
    tee "$results/table.txt" <"$results/table-1.txt"
fi
echo "load average after: $load_after; figures kept in $build/bench-results"
