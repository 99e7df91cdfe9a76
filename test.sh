#!/usr/bin/env bash
# ./test.sh [--full]: installs what is missing (Debian 12 or 13),
# configures, builds, and runs the checks, every one a CTest test with a
# label.
#
#   ./test.sh         the quick run, after every change: the format, the GCC
#                     build for the architecture this machine runs, every
#                     unit, dialog and end-to-end test, the short runs
#                     against the test doubles, tangler-check's tests, the
#                     checks of the shipped binaries and the run command
#   ./test.sh --full  what CI runs: all of that and both compilers, both
#                     architectures' tests, the soak, the heap-checked runs
#                     (in place of the plain runs of the same programs), the
#                     thousand-pair runs, the benchmark programs, the plain
#                     configure, the release ZIP and its rebuild,
#                     where 32-bit code cannot run, the emulated 32-bit
#                     smoke, and, in a bare root of the other supported
#                     Debian release, ./test.sh --with-clang
#   ./test.sh --with-clang  the quick run, and the Clang trees built with
#                     their warnings as errors, the checks of the binaries
#                     of its 32-bit tree
#
# The product is the 32-bit build (build/x86). Where this machine's kernel
# cannot run 32-bit code, the tests run from the 64-bit build (build/x64),
# and the 32-bit build makes what ships; the full run adds the 32-bit
# build's tests there, emulated (scripts/setup/emulate-32bit.sh). Where it can,
# the full run adds the 64-bit build's tests. Each ctest run leaves a JUnit
# report in build/test-results/.
set -euo pipefail
cd "$(dirname "$0")"
tier=quick
with_clang=no
case "${1:-}" in
    "") ;;
    --full) tier=full with_clang=yes ;;
    --with-clang) with_clang=yes ;;
    *) echo "usage: ./test.sh [--full | --with-clang]" >&2; exit 2 ;;
esac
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

. scripts/lib/jobs.sh
# The run's long steps run as jobs (scripts/lib/jobs.sh), each in a session of
# its own that ends with everything it started when this script ends,
# however it ends: a failure, an interrupt, or a TERM sent to this script
# alone.
end_jobs() {
    local tree
    jobs_end
    # The tests' Wine sessions (a wineserver and an Xvfb each), where ctest
    # ended before its clean-up test: stopped by the ids their start wrote.
    # (The scripts with sessions of their own stop them in their traps.)
    for tree in "${trees_used[@]}"; do
        bash harness/wine.sh stop "build/$tree" >/dev/null 2>&1 || true
    done
    for tree in "${trees_emulated[@]}"; do
        TANGLE_EMULATED=1 bash harness/wine.sh stop "build/$tree" >/dev/null 2>&1 || true
    done
}
trees_used=()
trees_emulated=()
trap end_jobs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every step that takes time has a section of its own, so that the
# sections add up to the whole run: the packages (minutes on a bare
# machine, a moment where all are installed) and the checkout's state too.
section "Packages"
job_run bash scripts/setup/install-deps.sh $tier
# Python's byte code goes under build/: a run writes nothing outside it.
export PYTHONPYCACHEPREFIX=$PWD/build/pycache
# What the checkout holds now: the run, configure and build included, must
# leave it as it found it.
section "The checkout's state"
[ -e .git ] || echo "note: no git checkout here (a source archive): the run must leave every file outside build/ as it found it, compared by content"
before=$(bash scripts/lib/checkout-state.sh) || { echo "FAIL cannot read the checkout's state (above)" >&2; exit 1; }

arch=$(bash scripts/setup/can-run-32bit.sh --arch)
# The full run's second architecture: 64-bit Windows under 64-bit Wine
# where 32-bit code runs; else the 32-bit build, its programs emulated.
if [ $arch = x64 ]; then
    echo "note: this machine cannot run 32-bit x86 code; the tests run from the 64-bit build"
    other=x86
    other_how="x86, emulated"
else
    other=x64
    other_how=x64
fi
results=$(pwd)/build/test-results
mkdir -p "$results"
rm -f "$results"/*.xml
jobs=$(($(nproc) + 1))

# template_beside_build TREE [HOW]: the Wine prefix template that the
# tests' sessions copy, made in the background while the build compiles
# (wineboot waits on Wine's own services much of the time); HOW "emulated"
# makes the 32-bit tree's emulated one. The test session's start waits for
# it under the template's lock and, if it failed, makes it again and says
# why.
template_beside_build() {
    local log=build/template-$1${2:+-$2}.log
    if [ "${2:-}" = emulated ]; then
        job_background "$log" bash scripts/setup/emulate-32bit.sh bash harness/wine.sh template "build/$1"
    else
        job_background "$log" bash harness/wine.sh template "build/$1"
    fi
    template_job=$job_pid
}
template_made() {
    job_wait "$template_job" || echo "note: the Wine prefix template was not made beside the build (build/template-$1.log); the test session makes it"
}

# The trees and tiers are CMake presets (CMakePresets.json): TREE-tests
# configures and builds a tree with every test, TREE-quick, TREE-full,
# TREE-binaries and x86-emulated select its tests, as a user runs one tier
# of one tree with CMake alone (docs/DEVELOPING.md). This script does the
# set-up around them (the packages, the Wine templates, the emulation) and
# runs them side by side where it can; its -D arguments turn off, for the
# trees that only make or check what ships, what they do not run here.

# configure PRESET [CMAKE ARGS...]: quiet unless it fails.
configure() {
    local log=build/configure-$1.log
    mkdir -p build
    job_run cmake --preset "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "FAIL configuring $1" >&2; exit 1; }
}
# build PRESET [CMAKE ARGS...]: builds the preset's tree.
build() {
    job_run cmake --build --preset "$@"
}
# run_ctest PRESET REPORT [CTEST ARGS...]: the test preset's tests (of
# build/TREE, for PRESET TREE-TIER), with a JUnit report
# build/test-results/REPORT.xml; a selection of no test fails.
# run_ctest_beside PRESET REPORT [CTEST ARGS...]: the same in the
# background, its output in build/test-results/REPORT.log, its pid in
# $job_pid.
ctest_command() {
    local preset=$1 report=$2
    shift 2
    ctest_args=(ctest --preset "$preset" --output-on-failure --no-tests=error -j "$jobs"
        --output-junit "$results/$report.xml" "$@")
}
run_ctest() {
    local status=0
    ctest_command "$@"
    job_run "${ctest_args[@]}" || status=$?
    tests_ran "$1" "$2"
    return $status
}
# tests_ran PRESET REPORT: how many of its tree's tests the run of REPORT
# ran, so that a run that silently shrinks is seen.
tests_ran() {
    local tree=${1%-*} ran all
    ran=$(sed -n 's/^[[:space:]]*tests="\([0-9]*\)".*/\1/p' "$results/$2.xml" 2>/dev/null | head -n 1)
    all=$(ctest --test-dir "build/$tree" -N 2>/dev/null | sed -n 's/^Total Tests: //p')
    echo "build/$tree: ${ran:-none} of its ${all:-?} tests ran ($1, $2)"
}
# run_emulated PRESET REPORT: the preset's tests of the 32-bit tree,
# emulated (scripts/setup/emulate-32bit.sh). qemu-i386 can deadlock in a process
# that an emulated program forks, before it runs what it was forked for;
# the emulation's watch ends such a process and writes it to
# build/test-results/REPORT.forks. When it did and tests failed, the
# failed ones run once more, with the reason printed: what failed then was
# the emulator, which no test guards. Else a failure stands.
run_emulated() {
    local preset=$1 report=$2 forks=$results/$2.forks status=0
    rm -f "$forks"
    ctest_command "$preset" "$report"
    job_run env TANGLE_FORK_LOG="$forks" bash scripts/setup/emulate-32bit.sh "${ctest_args[@]}" || status=$?
    tests_ran "$preset" "$report"
    if [ $status -ne 0 ] && [ -s "$forks" ]; then
        echo "note: qemu-i386 deadlocked $(wc -l <"$forks") process(es) that an emulated program forked (above, and in $forks); the tests that failed run once more"
        status=0
        ctest_command "$preset" "$report-again" --rerun-failed
        job_run env TANGLE_FORK_LOG="$forks" bash scripts/setup/emulate-32bit.sh "${ctest_args[@]}" || status=$?
        tests_ran "$preset" "$report-again"
    fi
    return $status
}
run_ctest_beside() {
    ctest_command "$@"
    job_background "$results/$2.log" "${ctest_args[@]}"
}

# build_tested TREE ON|OFF: configures build/TREE with every test, and
# with the checks of the checkout or without, and builds it while the Wine
# prefix template is made.
build_tested() {
    local tree=$1 built=yes
    configure "$tree-tests" -DTANGLE_REPO_CHECKS="$2"
    trees_used+=("$tree")
    template_beside_build "$tree"
    build "$tree-tests" || built=no
    template_made "$tree"
    [ $built = yes ]
}

section "GCC build"
if [ $arch = x86 ]; then
    build_tested x86 ON || { echo "FAIL the 32-bit build (above)" >&2; exit 1; }
    if [ $tier = full ]; then
        # The second architecture, run by 64-bit Wine as it is.
        build_tested x64 OFF || { echo "FAIL the 64-bit build (above)" >&2; exit 1; }
    fi
else
    # What ships, built and read back while the 64-bit tree configures and
    # builds; in the full run, the whole 32-bit tree, whose tests run
    # emulated, and the emulated Wine prefix template for them.
    if [ $tier = quick ]; then
        configure x86-tests -DTANGLE_WINE_TESTS=OFF -DTANGLE_REPO_CHECKS=OFF
        x86_targets="--target tangledemo tangler tangler_check"
    else
        configure x86-tests -DTANGLE_REPO_CHECKS=OFF
        trees_emulated+=(x86)
        template_beside_build x86 emulated
        x86_template_job=$template_job
        x86_targets=""
    fi
    ctest_command x86-binaries gcc-x86-binaries
    job_background "$results/gcc-x86-binaries.log" bash -c \
        'cmake --build --preset x86-tests $0 && exec "$@"' "$x86_targets" "${ctest_args[@]}"
    x86_job=$job_pid
    x64_built=yes
    build_tested x64 ON || x64_built=no
    x86_status=0
    job_wait $x86_job || x86_status=$?
    cat "$results/gcc-x86-binaries.log"
    tests_ran x86-binaries gcc-x86-binaries
    [ $x86_status -eq 0 ] || { echo "FAIL the 32-bit build or the checks of what it ships (above)" >&2; exit 1; }
    [ $x64_built = yes ] || { echo "FAIL the 64-bit build (above)" >&2; exit 1; }
fi
if [ $tier = full ]; then
    # The benchmark's programs keep building (bench/run.sh runs them).
    build x86-tests --target bench_programs
    [ $arch = x86 ] || build x64-tests --target bench_programs
fi

# clang_build: the second compiler, Clang and LLD, warnings fatal: the
# 32-bit tree (what ships) with its tests, and, where 32-bit code cannot
# run, the 64-bit tree with its tests too (the 32-bit tree's then run
# emulated).
clang_build() {
    local built=yes
    configure clang-x86-tests
    if [ $arch = x86 ]; then
        trees_used+=(clang-x86)
    else
        trees_emulated+=(clang-x86)
    fi
    build clang-x86-tests || built=no
    if [ $arch = x64 ]; then
        configure clang-x64-tests
        trees_used+=(clang-x64)
        build clang-x64-tests || built=no
    fi
    [ $built = yes ]
}

section "GCC tests ($arch)"
if [ $tier = quick ]; then
    run_ctest $arch-quick gcc-$arch
else
    # The full run's GCC tests (the emulated smoke among them) run while
    # the Clang trees build: much of their time is spent waiting for Wine.
    # Their output follows once they have ended.
    run_ctest_beside $arch-full gcc-$arch
    gcc_tests=$job_pid

    section "Clang build (beside the GCC tests)"
    clang_built=yes
    clang_build || clang_built=no

    section "GCC tests ($arch), the rest of them"
    gcc_status=0
    job_wait $gcc_tests || gcc_status=$?
    cat "$results/gcc-$arch.log"
    tests_ran $arch-full gcc-$arch
    [ $gcc_status -eq 0 ] || { echo "FAIL the GCC build's tests (above)" >&2; exit 1; }
    [ $clang_built = yes ] || { echo "FAIL the Clang build (above)" >&2; exit 1; }

    # The second architecture's tests: those of the code, the dialog,
    # tangler-check and the end-to-end runs, as above; the checks of the
    # whole checkout (the fuzz runs of the PE reader's host build among
    # them) ran from the first.
    section "GCC tests ($other_how)"
    if [ $other = x64 ]; then
        run_ctest x64-full gcc-x64
    else
        job_wait $x86_template_job ||
            echo "note: the emulated Wine prefix template was not made beside the build (build/template-x86-emulated.log); the test session makes it"
        # Under emulation: every test but what emulation cannot judge (the
        # x86-emulated preset says which, and why; docs/DEVELOPING.md).
        run_emulated x86-emulated gcc-x86-emulated
    fi || { echo "FAIL the $other_how build's tests (above)" >&2; exit 1; }

    # Every test of the Clang trees, as of the GCC trees of their
    # architecture (the checks of the whole checkout, the fuzz runs of the
    # host's build among them, ran once, from a GCC tree); where 32-bit
    # code cannot run, the 32-bit tree's emulated, as the GCC tree's.
    section "Clang tests ($arch)"
    run_ctest clang-$arch-full clang-$arch || { echo "FAIL the Clang build's tests (above)" >&2; exit 1; }
    if [ $arch = x64 ]; then
        run_ctest clang-x86-binaries clang-x86-binaries || { echo "FAIL the Clang 32-bit build's checks (above)" >&2; exit 1; }
        section "Clang tests (x86, emulated)"
        run_emulated clang-x86-emulated clang-x86-emulated ||
            { echo "FAIL the Clang 32-bit build's tests, emulated (above)" >&2; exit 1; }
    fi
fi
if [ $tier = quick ] && [ $with_clang = yes ]; then
    # Built, and what the Clang 32-bit tree would ship read back.
    section "Clang build"
    clang_build || { echo "FAIL the Clang build (above)" >&2; exit 1; }
    run_ctest clang-x86-binaries clang-x86-binaries || { echo "FAIL the Clang 32-bit build's checks (above)" >&2; exit 1; }
fi
if [ $tier = full ]; then
    # The other Debian release that the project supports: its quick run and
    # its Clang build, from a bare root of it (a clone of HEAD, or a copy
    # of this tree where it has no .git), so that a change that breaks one
    # release is seen on the other.
    other_release=$(bash scripts/lib/debian-release.sh --other) || { echo "FAIL $other_release" >&2; exit 1; }
    section "Debian ${other_release%% *} (${other_release##* }), in a bare root: ./test.sh --with-clang"
    log=$results/other-release.log
    archive=()
    [ -e .git ] || archive=(--archive)
    if job_run bash scripts/setup/bare-machine.sh "${archive[@]}" --suite "${other_release##* }" './test.sh --with-clang' >"$log" 2>&1; then
        grep -E '^(=== |all checks|bare-machine: )' "$log"
    else
        cat "$log"
        echo "FAIL the run in a bare root of Debian ${other_release%% *} (above; its log: $log)" >&2
        exit 1
    fi
fi
section "The checkout's state, after the run"
after=$(bash scripts/lib/checkout-state.sh) || { echo "FAIL cannot read the checkout's state (above)" >&2; exit 1; }
if [ "$after" != "$before" ]; then
    echo "FAIL the test command changed the checkout:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
fi
echo "the checkout is as it was"
section ""
echo "all checks of the $tier run$([ $tier = quick ] && [ $with_clang = yes ] && echo ' and the Clang build') passed in $(($(date +%s) - t0))s; JUnit reports in build/test-results/"
