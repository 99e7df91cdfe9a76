#!/usr/bin/env bash
# wine-run.sh BUILD_DIR PROGRAM [ARGS...]
# Runs one Windows program under Wine for CTest and for test discovery.
#
# The program's output goes to a file first and is printed once the program
# has ended: Wine's own background processes (services, explorer) outlive the
# program and would keep a pipe open, so a caller that reads our output to its
# end would never finish.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-env.sh"
wine_env_export "$1"
shift

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$WINE" "$@" </dev/null >"$out" 2>&1
rc=$?
tr -d '\r' <"$out"
exit $rc
