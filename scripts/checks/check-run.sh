#!/usr/bin/env bash
# check-run.sh: runs the README's run command (./run.sh) headless, as on a
# server, and passes only when the dialog appeared, the screenshot was
# written and shows the dialog (its green and dark red labels), the program
# exited with 0 on the system close command, and the checkout is as it was.
#
# Before that, a step that poses the program as Windows 98 is killed half
# way, with the refusal on screen, in the prefix that the headless run
# command uses: the run command must show the dialog all the same, and the
# copy and registry key that the killed step left must be gone once the run
# command's session has started.
#
# It builds nothing: the tree under test is built already, and the run
# command's own build must leave it as it was. Where the run command shows
# the 32-bit build in the WoW64 root (scripts/setup/can-run-32bit.sh
# --route), the pose step runs there too.
#
# The screenshot goes where a headless run puts it unless told otherwise,
# build/tangledemo.png, not over the README's docs/tangledemo.png.
set -u
cd "$(dirname "$0")/../.."

# pose_step BUILD OUT: a step posing as Windows 98 in the headless run's
# prefix, killed once its refusal shows (its output in OUT), and the
# session stopped; check-run.sh --pose-step BUILD runs it alone (in the
# WoW64 root, where the run command shows the 32-bit build there).
pose_step() {
    local build=$1 out=$2 pose
    pose_session=$build
    TANGLE_SESSION=run-headless TANGLE_PRIVATE_DISPLAY=1 bash harness/wine.sh start "$build" ||
        fail "cannot start the Wine session of the headless run"
    (
        export TANGLE_SESSION=run-headless
        . harness/wine.sh
        wine_env_export "$build"
        exec "$WINE" "$build/bin/demo-driver.exe" pose "$build/bin/tangledemo.exe" </dev/null >"$out" 2>&1
    ) &
    pose=$!
    for _ in $(seq 1200); do
        grep -q '^ok   posing as Windows 98: refused' "$out" 2>/dev/null && break
        kill -0 $pose 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^ok   posing as Windows 98: refused' "$out" || { cat "$out" >&2; fail "the pose step did not show its refusal"; }
    kill -0 $pose 2>/dev/null || { cat "$out" >&2; fail "the pose step ended by itself before it could be killed"; }
    kill -KILL $pose
    wait $pose 2>/dev/null
    echo "ok   a step posing as Windows 98 killed while its refusal showed"
    TANGLE_SESSION=run-headless bash harness/wine.sh stop "$build"
    pose_session=""
}

work=$(mktemp -d)
pose_session=""
cleanup() {
    [ -z "$pose_session" ] || TANGLE_SESSION=run-headless bash harness/wine.sh stop "$pose_session"
    rm -rf "$work"
}
. scripts/lib/common.sh
at_exit cleanup
if [ "${1:-}" = --pose-step ]; then
    fail_lead="FAIL the pose step:"
    pose_step "$2" "$work/pose"
    exit 0
fi
# A failure shows what run.sh printed.
run_output() { [ ! -f "$work/out" ] || sed 's/^/    run.sh: /' "$work/out"; }
fail_lead="FAIL ./run.sh:" fail_more=run_output

# The build that the run command shows, and the prefix of its headless run.
route=$(bash scripts/setup/can-run-32bit.sh --route)
build=build/$(bash scripts/setup/can-run-32bit.sh --arch)
if [ "$route" = wow64-root ]; then
    build=build/x86 prefix=$PWD/build/x86/wineprefix-run-headless-wow64
else
    prefix=$(export TANGLE_SESSION=run-headless && . harness/wine.sh && wine_env_export "$build" && echo "$WINEPREFIX") ||
        fail "no Wine prefix for $build (above)"
fi
for f in tangledemo.exe TANGLER.DLL demo-driver.exe; do
    [ -f "$build/bin/$f" ] || fail "$build/bin/$f is not built"
done
program_hash=$(sha256sum <"$build/bin/tangledemo.exe") || fail "sha256sum cannot read $build/bin/tangledemo.exe"
# pose_leftovers: what a killed pose step leaves in the prefix, a line each.
pose_leftovers() {
    ls -d "$prefix"/drive_c/users/*/Temp/tangle-pose-* "$prefix"/drive_c/users/*/AppData/Local/Temp/tangle-pose-* 2>/dev/null
    grep -a -- '^\[Software\\\\Wine\\\\AppDefaults\\\\[^]]*-as-' "$prefix/user.reg" 2>/dev/null
}

# ---- A pose step, killed once the refusal shows.
if [ "$route" = wow64-root ]; then
    bash scripts/setup/bare-machine.sh --wow64 --here -- bash scripts/checks/check-run.sh --pose-step "$build" || fail "the pose step in the WoW64 root failed (above)"
else
    pose_step "$build" "$work/pose"
fi
# The server writes the registry when it ends: the key is in the file now.
[ "$(pose_leftovers | wc -l)" -ge 2 ] || fail "the killed pose step left no copy and key to clear: $(pose_leftovers)"

# ---- The run command, headless.
git_before=$(bash scripts/lib/checkout-state.sh) || fail "cannot read the checkout's state"
shot=build/tangledemo.png
rm -f "$shot"
start=$(date +%s)
# A run command that hangs is cut off long after any run would have ended.
env -u DISPLAY -u TANGLE_SCREENSHOT timeout --kill-after=10 900 ./run.sh >"$work/out" 2>&1 </dev/null &
wait $!
code=$?
[ $code -ne 124 ] && [ $code -ne 137 ] || fail "it did not end within 900 s: it hangs"
took=$(($(date +%s) - start))

grep -q '^the dialog appeared$' "$work/out" || fail "the dialog did not appear (exit code $code)"
grep -q "^tangledemo.exe exited with code" "$work/out" || fail "it did not report the program's exit code (exit code $code)"
[ $code -eq 0 ] || fail "exit code $code, not 0"
grep -q '^tangledemo.exe exited with code 0$' "$work/out" || fail "it exited 0 but reported another code"
[ -s "$shot" ] || fail "no screenshot was written to $shot"
grep -q '^screenshot: .* (the Wine desktop window)$' "$work/out" || fail "the driver did not name the Wine desktop's X window to take the screenshot of"
# The labels' backgrounds: green RGB(0,128,0) and dark red RGB(128,0,0).
colours=$(convert "$shot" -format %c histogram:info:- 2>&1) || fail "ImageMagick's convert cannot read $shot: $colours"
grep -qi '#008000' <<<"$colours" || fail "the screenshot shows no green label"
grep -qi '#800000' <<<"$colours" || fail "the screenshot shows no dark red label"
git_after=$(bash scripts/lib/checkout-state.sh) || fail "cannot read the checkout's state"
[ "$git_after" = "$git_before" ] || fail "it changed the checkout: $(diff <(echo "$git_before") <(echo "$git_after"))"
[ "$(sha256sum <"$build/bin/tangledemo.exe")" = "$program_hash" ] || fail "its build changed the tested $build/bin/tangledemo.exe"
leftovers=$(pose_leftovers)
[ -z "$leftovers" ] || fail "the killed pose step's copy or key is still in the prefix: $leftovers"
echo "ok   ./run.sh headless: the dialog appeared, the screenshot shows both labels, exit code 0, the pose's leftovers cleared, the checkout unchanged (${took}s)"
