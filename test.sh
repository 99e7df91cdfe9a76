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
#   ./test.sh --full  what CI runs: all of that and both compilers' trees of
#                     both architectures, each tree's every test (the soak,
#                     the heap-checked runs in place of the plain runs of
#                     the same programs, the thousand-pair runs), the
#                     benchmark programs, the plain configure, the release
#                     ZIP and its rebuild, the 32-bit tree's tests under
#                     Wine's WoW64 mode, and, in a bare root of the other
#                     supported Debian release, ./test.sh --with-clang: the
#                     lanes below
#   ./test.sh --with-clang  the quick run, and the Clang trees built with
#                     their warnings as errors, the checks of the binaries
#                     of its 32-bit tree
#
# The product is the 32-bit build (build/x86). Where this machine cannot run
# 32-bit code itself (scripts/setup/can-run-32bit.sh), the quick run tests
# what run.sh shows there: as root, the 32-bit build, whose Wine tests run
# under Wine's WoW64 mode in a root of Debian unstable
# (scripts/setup/bare-machine.sh --wow64 --here: built here, bound in);
# else the 64-bit build (build/x64), while the 32-bit build makes what
# ships. The full run runs the 32-bit trees' tests in that root there. Each ctest run leaves a JUnit report in
# build/test-results/, and its summary line names the Wine that ran it.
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
# alone. (A root's job ends what runs in that root.)
end_jobs() {
    local tree
    jobs_end
    # The tests' Wine sessions (a wineserver and an Xvfb each), where ctest
    # ended before its clean-up test: stopped by the ids their start wrote.
    # (The scripts with sessions of their own stop them in their traps.)
    for tree in "${trees_used[@]}"; do
        bash harness/wine.sh stop "build/$tree" >/dev/null 2>&1 || true
    done
}
trees_used=()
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
# The quick run tests the build that run.sh shows (can-run-32bit.sh
# --route): where this machine cannot run 32-bit code itself, the 32-bit
# build's tests in the WoW64 root when it can make one, else the 64-bit
# build's.
route=$(bash scripts/setup/can-run-32bit.sh --route)
case $route in
    wow64-root) echo "note: this machine cannot run 32-bit x86 code itself ($(bash scripts/setup/can-run-32bit.sh --why)); the quick run's Wine tests of the 32-bit build run under Wine's WoW64 mode, in a root of Debian unstable" ;;
    x64) echo "note: this machine cannot run 32-bit x86 code ($(bash scripts/setup/can-run-32bit.sh --why)); the quick tests run from the 64-bit build" ;;
esac
results=$(pwd)/build/test-results
mkdir -p "$results"
rm -f "$results"/*.xml "$results"/*.wine
jobs=$(($(nproc) + 1))

# template_beside_build TREE: the Wine prefix template that the tests'
# sessions copy, made in the background while the build compiles (wineboot
# waits on Wine's own services much of the time). The test session's start
# waits for it under the template's lock and, if it failed, makes it again
# and says why.
template_beside_build() {
    job_background "build/template-$1.log" bash harness/wine.sh template "build/$1"
    template_job=$job_pid
}
template_made() {
    job_wait "$template_job" || echo "note: the Wine prefix template was not made beside the build (build/template-$1.log); the test session makes it"
}

# The trees and tiers are CMake presets (CMakePresets.json): TREE-tests
# configures and builds a tree with every test, TREE-quick, TREE-full,
# TREE-binaries and TREE-wow64 select its tests, as a user runs one tier of
# one tree with CMake alone (docs/DEVELOPING.md). This script does the
# set-up around them (the packages, the Wine templates, the roots) and runs
# them side by side where it can; its -D arguments turn off, for the trees
# that only make or check what ships, what they do not run here.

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
# ctest_command PRESET REPORT [CTEST ARGS...]: in ctest_args, the test
# preset's tests (of build/TREE, for PRESET TREE-TIER), with a JUnit report
# build/test-results/REPORT.xml; a selection of no test fails.
ctest_command() {
    local preset=$1 report=$2
    shift 2
    ctest_args=(ctest --preset "$preset" --output-on-failure --no-tests=error -j "$jobs"
        --output-junit "$results/$report.xml" "$@")
}
# wine_said REPORT: which Wine runs REPORT's tests here, into
# build/test-results/REPORT.wine (a root's lane writes its own).
wine_said() {
    bash -c '. harness/wine-parts.sh && wine_summary' >"$results/$1.wine" 2>/dev/null ||
        echo "no Wine" >"$results/$1.wine"
}
# run_ctest PRESET REPORT [CTEST ARGS...]: those tests, and the line that
# says how many ran, and under which Wine.
run_ctest() {
    local status=0
    ctest_command "$@"
    wine_said "$2"
    job_run "${ctest_args[@]}" || status=$?
    tests_ran "$1" "$2"
    return $status
}
# tests_ran PRESET REPORT: how many of its tree's tests the run of REPORT
# ran, so that a run that silently shrinks is seen, and the Wine that ran
# them.
tests_ran() {
    local tree ran all
    tree=$(grep -oE '^(clang-)?x(86|64)' <<<"$1") || tree=$1
    ran=$(sed -n 's/^[[:space:]]*tests="\([0-9]*\)".*/\1/p' "$results/$2.xml" 2>/dev/null | head -n 1) || true
    all=$(ctest --test-dir "build/$tree" -N 2>/dev/null | sed -n 's/^Total Tests: //p') || true
    echo "build/$tree: ${ran:-none} of its ${all:-?} tests ran ($1, $2), under $(cat "$results/$2.wine" 2>/dev/null || echo "an unknown Wine")"
}
# wow64_command PRESET REPORT: in wow64_args, ctest_command's run in the
# WoW64 root, with this checkout bound in at its own path
# (scripts/setup/bare-machine.sh --wow64 --here); the root's Wine writes
# build/test-results/REPORT.wine first.
wow64_command() {
    ctest_command "$1" "$2"
    wow64_args=(bash scripts/setup/bare-machine.sh --wow64 --here --
        env "PYTHONPYCACHEPREFIX=$PYTHONPYCACHEPREFIX" bash -c '
            . harness/wine-parts.sh
            wine_parts || { echo "the WoW64 root has no Wine: $wine_why" >&2; exit 1; }
            [ "$wine_mode" = wow64 ] || { echo "the WoW64 root has a Wine ($wine_version) in mode $wine_mode, not WoW64" >&2; exit 1; }
            wine_summary >"$0" && exec "$@"' "$results/$2.wine" "${ctest_args[@]}")
}

# build_tree TREE TESTED REPO_CHECKS: configures build/TREE (with every test
# when TESTED is yes, and the checks of the checkout when REPO_CHECKS is
# ON), and builds it; a tree whose tests run here gets its Wine prefix
# template made while it compiles.
build_tree() {
    local tree=$1 built=yes preset=$1-tests template=no
    if [ "$2" = yes ]; then
        configure "$preset" -DTANGLE_REPO_CHECKS="$3"
        if [ "${tree%x86}" = "$tree" ] || [ $arch = x86 ]; then
            trees_used+=("$tree")
            template_beside_build "$tree"
            template=yes
        fi
    else
        configure "$preset" -DTANGLE_WINE_TESTS=OFF -DTANGLE_REPO_CHECKS=OFF
    fi
    build "$preset" || built=no
    [ $template = no ] || template_made "$tree"
    [ $built = yes ] || { echo "FAIL the build of build/$tree (above)" >&2; exit 1; }
}

if [ $tier = quick ] && [ $route = wow64-root ]; then
    section "GCC build"
    build_tree x86 yes ON
    section "GCC tests (x86, here: what runs no Windows program)"
    run_ctest x86-quick-host gcc-x86-host || { echo "FAIL the GCC build's tests (above)" >&2; exit 1; }
    section "GCC tests (x86, in the WoW64 root)"
    status=0
    wow64_command x86-quick-wow64 gcc-x86-wow64
    job_run "${wow64_args[@]}" || status=$?
    tests_ran x86-quick-wow64 gcc-x86-wow64
    [ $status -eq 0 ] || { echo "FAIL the GCC build's tests in the WoW64 root (above)" >&2; exit 1; }
elif [ $tier = quick ]; then
    section "GCC build"
    if [ $arch = x64 ]; then
        # What ships, built and read back while the 64-bit tree builds.
        configure x86-tests -DTANGLE_WINE_TESTS=OFF -DTANGLE_REPO_CHECKS=OFF
        ctest_command x86-binaries gcc-x86-binaries
        wine_said gcc-x86-binaries
        job_background "$results/gcc-x86-binaries.log" bash -c \
            'cmake --build --preset x86-tests --target tangledemo tangler tangler_check && exec "$@"' _ "${ctest_args[@]}"
        x86_job=$job_pid
    fi
    build_tree $arch yes ON
    if [ $arch = x64 ]; then
        x86_status=0
        job_wait $x86_job || x86_status=$?
        cat "$results/gcc-x86-binaries.log"
        tests_ran x86-binaries gcc-x86-binaries
        [ $x86_status -eq 0 ] || { echo "FAIL the 32-bit build or the checks of what it ships (above)" >&2; exit 1; }
    fi
    section "GCC tests ($arch)"
    run_ctest $arch-quick gcc-$arch || { echo "FAIL the GCC build's tests (above)" >&2; exit 1; }
fi
if [ $tier = quick ] && [ $with_clang = yes ]; then
    # Built, warnings fatal, and what the Clang 32-bit tree would ship read
    # back.
    section "Clang build"
    build_tree clang-x86 yes OFF
    [ $arch = x86 ] || build_tree clang-x64 yes OFF
    run_ctest clang-x86-binaries clang-x86-binaries || { echo "FAIL the Clang 32-bit build's checks (above)" >&2; exit 1; }
fi

# ---- The full run: its lanes, the same on every machine. A lane runs one
# tree's test preset:
#   host     under this machine's Wine. A 32-bit tree's lane, where this
#            machine cannot run 32-bit code, runs what needs no Windows
#            program here (TREE-host: the binaries' checks, the host tests)
#            and the rest in the WoW64 root (TREE-wow64), as a wow64 lane
#   wow64    under Wine's WoW64 mode, in a root of Debian unstable, with
#            the tree built here (where 32-bit code cannot run, this is the
#            host lane of the same tree, run once)
#   release  ./test.sh --with-clang in a bare root of the other supported
#            Debian release, from a clone of HEAD (a copy of this tree
#            where it has no .git), so that a change that breaks one
#            release is seen on the other
# and runs beside the lanes after it (its output follows once it has ended),
# or alone. The trees build first (the checks of the whole checkout, the
# fuzz runs of the PE reader's host build among them, with the tree that
# the quick run tests), the lanes that run beside the rest start once their
# trees are built: much of their time is spent waiting for Wine.
#
#       name             tree       preset            how      beside
lanes=(
    "gcc-x86         x86        x86-full         host     yes"
    "gcc-x86-wow64   x86        x86-wow64        wow64    yes"
    "gcc-x64         x64        x64-full         host     no"
    "clang-x86       clang-x86  clang-x86-full   host     no"
    "clang-x64       clang-x64  clang-x64-full   host     no"
    "other-release   -          -                release  no"
)
# lane_how HOW TREE: how the lane runs on this machine (a 32-bit tree's
# host lane runs in the WoW64 root where 32-bit code cannot run here).
lane_how() {
    if [ "$1" = host ] && [ "${2%x86}" != "$2" ] && [ $arch = x64 ]; then echo wow64; else echo "$1"; fi
}
# start_lane NAME TREE PRESET HOW: the lane's run, as a job (its pid in
# $job_pid, its output in build/test-results/NAME.log); a 32-bit tree's
# host lane that runs in the WoW64 root runs its host tests here first.
start_lane() {
    local name=$1 tree=$2 preset=$3 how
    how=$(lane_how "$4" "$tree")
    case $how in
        host)
            ctest_command "$preset" "$name"
            wine_said "$name"
            job_background "$results/$name.log" "${ctest_args[@]}" ;;
        wow64)
            if [ "$4" = host ]; then
                run_ctest "$tree-host" "$name-host" || { echo "FAIL the host tests of build/$tree (above)" >&2; exit 1; }
                preset=${preset%-full}-wow64
            fi
            lane_preset[$name]=$preset
            wow64_command "$preset" "$name"
            job_background "$results/$name.log" "${wow64_args[@]}" ;;
        release)
            local other archive=()
            other=$(bash scripts/lib/debian-release.sh --other) || { echo "FAIL $other" >&2; exit 1; }
            [ -e .git ] || archive=(--archive)
            echo "Debian ${other%% *} (${other##* }), in a bare root: ./test.sh --with-clang"
            job_background "$results/$name.log" bash scripts/setup/bare-machine.sh "${archive[@]}" --suite "${other##* }" './test.sh --with-clang' ;;
    esac
}
# end_lane NAME TREE PRESET HOW: waits for the lane's job ($lane_job[NAME]),
# shows what it printed, and fails the run when it failed.
end_lane() {
    local name=$1 tree=$2 preset=${lane_preset[$1]:-$3} status=0
    job_wait "${lane_job[$name]}" || status=$?
    if [ "$(lane_how "$4" "$tree")" = release ]; then
        if [ $status -eq 0 ]; then grep -E '^(=== |all checks|bare-machine: )' "$results/$name.log"; else cat "$results/$name.log"; fi
    else
        cat "$results/$name.log"
        tests_ran "$preset" "$name"
    fi
    [ $status -eq 0 ] || { echo "FAIL the $name lane's tests (above; its log: $results/$name.log)" >&2; exit 1; }
}
declare -A lane_job lane_preset
if [ $tier = full ]; then
    # A tree's build, with the checks of the checkout in the GCC tree of the
    # architecture whose tests run here.
    repo_checks() { [ "$1" = $arch ] && echo ON || echo OFF; }
    built=" "
    build_lane_tree() {
        case $built in *" $1 "*) return 0 ;; esac
        [ "$1" = - ] || build_tree "$1" yes "$(repo_checks "$1")"
        built+="$1 "
    }
    # The trees of the lanes that run beside the rest, built first, with
    # the GCC trees and their benchmark programs, which the checks of the
    # checkout build, pack and run (the run command's build, the ZIP, the
    # benchmark): no build of theirs may meet one of this script's. Those
    # lanes start; then the other trees build, and their lanes run one at
    # a time.
    section "Builds of the lanes that run beside the rest, and of the GCC trees"
    for lane in "${lanes[@]}"; do
        read -r name tree preset how beside <<<"$lane"
        [ "$beside" = yes ] && build_lane_tree "$tree"
    done
    build_lane_tree x86
    build_lane_tree x64
    build x86-tests --target bench_programs
    build x64-tests --target bench_programs
    # Where this machine's own Wine is in WoW64 mode, its host lane of
    # build/x86 is that mode already (and a second would share its prefix).
    host_mode=$(bash -c '. harness/wine-parts.sh && wine_parts && echo "$wine_mode"' 2>/dev/null) || host_mode=none
    section "The lanes beside the rest, started"
    for lane in "${lanes[@]}"; do
        read -r name tree preset how beside <<<"$lane"
        [ "$beside" = yes ] || continue
        if [ "$how" = wow64 ] && [ "$(lane_how host "$tree")" = wow64 ]; then
            echo "$name: this machine cannot run 32-bit code, so the host lane of build/$tree runs in the WoW64 root: the same lane"
            continue
        fi
        if [ "$how" = wow64 ] && [ "$host_mode" = wow64 ]; then
            echo "$name: this machine's Wine is in WoW64 mode, so the host lane of build/$tree runs in that mode: the same lane"
            continue
        fi
        start_lane $name $tree $preset $how
        lane_job[$name]=$job_pid
    done
    section "The other builds"
    for lane in "${lanes[@]}"; do
        read -r name tree preset how beside <<<"$lane"
        build_lane_tree "$tree"
    done
    for lane in "${lanes[@]}"; do
        read -r name tree preset how beside <<<"$lane"
        [ "$beside" = no ] || continue
        section "Lane $name ($tree, $preset, $(lane_how "$how" "$tree"))"
        start_lane $name $tree $preset $how
        lane_job[$name]=$job_pid
        end_lane $name $tree $preset $how
    done
    for lane in "${lanes[@]}"; do
        read -r name tree preset how beside <<<"$lane"
        [ -n "${lane_job[$name]:-}" ] && [ "$beside" = yes ] || continue
        section "Lane $name ($tree, $preset, $(lane_how "$how" "$tree")), beside the rest"
        end_lane $name $tree $preset $how
    done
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
