#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, and runs TangleDemo under
# Wine on your display. With no display (a server, CI) it runs the program
# on a private Xvfb, saves a screenshot to docs/tangledemo.png, closes the
# program with the system close command and reports its exit code.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh

if bash scripts/can-run-32bit.sh; then
    arch=x86
else
    # This machine's kernel cannot execute 32-bit x86 code, which Wine's
    # 32-bit side is: run the same program built for 64-bit Windows.
    arch=x64
    echo "note: this machine cannot run 32-bit x86 code; running the 64-bit build"
fi
cmake --preset $arch >/dev/null
cmake --build --preset $arch --target tangledemo tangler >/dev/null

build=build/$arch
export TANGLE_SESSION=run
session() { bash scripts/wine-session.sh "$1" "$build"; }
trap 'session stop' EXIT
session start
. cmake/wine-env.sh
wine_env_export "$build"

if [ -z "$(cat "$TANGLE_SESSION_DIR/xvfb.pid" 2>/dev/null)" ]; then
    # Your own display: the program runs until you close it.
    set +e
    "$WINE" "$build/bin/tangledemo.exe"
    code=$?
    echo "tangledemo.exe exited with code $code"
    exit $code
fi

# Headless. A Wine virtual desktop of its own draws the caption and frame,
# which no window manager would draw on a bare Xvfb.
"$WINE" reg add 'HKCU\Software\Wine\AppDefaults\tangledemo.exe\Explorer' /v Desktop /d TangleDemo /f >/dev/null 2>&1
"$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v TangleDemo /d 1240x520 /f >/dev/null 2>&1
"$WINE" "$build/bin/tangledemo.exe" &
program=$!
window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --name 'DEMO CALLING' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "the dialog did not appear" >&2
    kill "$program" 2>/dev/null || true
    exit 1
fi
sleep 1   # let the first paint finish
mkdir -p docs
desktop=$(xdotool search --name 'TangleDemo - Wine desktop' 2>/dev/null | head -n 1 || true)
import -window "${desktop:-root}" docs/tangledemo.png
echo "screenshot: docs/tangledemo.png"

# The system close command, as the caption's close box sends it.
xdotool key --window "$window" alt+F4
set +e
wait "$program"
code=$?
echo "tangledemo.exe exited with code $code"
exit $code
