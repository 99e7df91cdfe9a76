#!/usr/bin/env bash
# cold-build-job-time.sh REV...: the cold build of each revision, side by
# side on this machine: a clone of this checkout at REV in a new temporary
# folder, with an empty compiler cache, configured and built as ./test.sh
# builds where 32-bit code cannot run (build/x86 what ships, build/x64
# every test and check), one tree after the other, so that neither's steps
# are slowed by the other's. Prints each build's job time
# (build-job-time.sh), CPU time and time from start to end; run it on a
# quiet machine. Removes each clone afterwards.
set -u
[ $# -gt 0 ] || { echo "usage: $0 REV..." >&2; exit 2; }
here=$(cd "$(dirname "$0")/../.." && pwd)
job_time=$here/scripts/dev/build-job-time.sh
status=0
for rev in "$@"; do
    work=$(mktemp -d)
    echo "== $rev"
    if ! git clone -q "$here" "$work/src" || ! git -C "$work/src" checkout -q "$rev"; then
        echo "cold-build-job-time: cannot check out $rev" >&2
        rm -rf "$work"
        status=1
        continue
    fi
    mkdir -p "$work/ccache" "$work/src/build"
    start=$(date +%s)
    # bash's own time reports the build's CPU time (its children's).
    if ! (cd "$work/src" && export CCACHE_DIR="$work/ccache" && TIMEFORMAT="CPU %U s user, %S s system" &&
        time bash -c '
            cmake --preset x86 -DTANGLE_BUILD_TESTS=ON -DTANGLE_WINE_TESTS=OFF -DTANGLE_REPO_CHECKS=OFF &&
            cmake --build --preset x86 --target tangledemo tangler tangler_check &&
            cmake --preset x64 -DTANGLE_BUILD_TESTS=ON -DTANGLE_WINE_TESTS=ON -DTANGLE_REPO_CHECKS=ON &&
            cmake --build --preset x64' >"$work/build.log" 2>&1) 2>"$work/cpu"; then
        tail -30 "$work/build.log" >&2
        echo "cold-build-job-time: the build of $rev failed" >&2
        rm -rf "$work"
        status=1
        continue
    fi
    echo "$(cat "$work/cpu"), $(($(date +%s) - start)) s from start to end"
    (cd "$work/src" && bash "$job_time" build/x86 build/x64) || status=1
    rm -rf "$work"
done
exit $status
