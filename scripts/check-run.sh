#!/usr/bin/env bash
# check-run.sh: runs the README's run command (./run.sh) headless, as on a
# server, and passes only when the dialog appeared, the screenshot was
# written and shows the dialog (its green and dark red labels), and the
# program exited with 0 on the system close command.
#
# The screenshot goes to a temporary file (TANGLE_SCREENSHOT), not over
# docs/tangledemo.png.
set -u
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL ./run.sh: $*" >&2
    sed 's/^/    run.sh: /' "$work/out" >&2
    exit 1
}

shot=$work/tangledemo.png
start=$(date +%s)
env -u DISPLAY TANGLE_SCREENSHOT="$shot" ./run.sh >"$work/out" 2>&1
code=$?
took=$(($(date +%s) - start))

grep -q '^the dialog appeared$' "$work/out" || fail "the dialog did not appear (exit code $code)"
grep -q "^tangledemo.exe exited with code" "$work/out" || fail "it did not report the program's exit code (exit code $code)"
[ $code -eq 0 ] || fail "exit code $code, not 0"
grep -q '^tangledemo.exe exited with code 0$' "$work/out" || fail "it exited 0 but reported another code"
[ -s "$shot" ] || fail "no screenshot was written"
# The labels' backgrounds: green RGB(0,128,0) and dark red RGB(128,0,0).
colours=$(convert "$shot" -format %c histogram:info:- 2>/dev/null)
grep -qi '#008000' <<<"$colours" || fail "the screenshot shows no green label"
grep -qi '#800000' <<<"$colours" || fail "the screenshot shows no dark red label"
echo "./run.sh headless: the dialog appeared, the screenshot shows both labels, exit code 0 (${took}s)"
