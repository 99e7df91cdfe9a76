#!/usr/bin/env bash
# build-job-time.sh BUILD_DIR...: the job time of the builds in BUILD_DIR (the
# sum of every step's time in Ninja's .ninja_log, the latest run of each
# output) and their step counts, tree by tree and in all. Cold builds
# (an empty compiler cache, CCACHE_DIR a new folder) compare; a rebuild's
# log holds only what it redid.
set -u
[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
total=0
steps=0
for tree in "$@"; do
    log=$tree/.ninja_log
    [ -s "$log" ] || { echo "build-job-time: no $log" >&2; exit 1; }
    # Columns: start ms, end ms, mtime, output, command hash. A later line
    # for the same output replaces the earlier one; a step with several
    # outputs (a DLL and its import library) has a line for each, with the
    # same times and hash, and counts once.
    read -r n ms < <(awk -F'\t' 'NR > 1 { step[$4] = $1 " " $2 " " $5; t[$4] = $2 - $1 }
        END { s = 0; n = 0; for (o in t) if (!(step[o] in seen)) { seen[step[o]] = 1; s += t[o]; n++ } print n, s }' "$log")
    printf '%-20s %4d steps %8.1f s\n' "$tree" "$n" "$(awk -v ms="$ms" 'BEGIN { print ms / 1000 }')"
    total=$((total + ms))
    steps=$((steps + n))
done
printf '%-20s %4d steps %8.1f s\n' "in all" "$steps" "$(awk -v ms="$total" 'BEGIN { print ms / 1000 }')"
