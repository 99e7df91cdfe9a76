#!/usr/bin/env bash
# Installs what is missing (Debian 12 or 13), builds, and runs TangleDemo
# under Wine on your display, until you close it. Where this machine cannot
# run 32-bit code itself, the 32-bit program runs under Wine's WoW64 mode in
# a root of Debian unstable when this runs as root
# (scripts/setup/can-run-32bit.sh --route), else the 64-bit build stands in.
#
# With no display (a server, CI) it runs the program on a private Xvfb, in a
# Wine prefix of its own, saves a screenshot once the dialog is painted,
# closes the program with the system close command and reports its exit
# code. The screenshot goes to build/tangledemo.png, or to the file that
# TANGLE_SCREENSHOT names (TANGLE_SCREENSHOT=docs/tangledemo.png refreshes
# the README's).
set -euo pipefail
cd "$(dirname "$0")"
# Each long step a job (scripts/lib/jobs.sh), ended with all it started however
# this script ends: Ctrl+C, or a TERM sent to it alone.
. scripts/lib/jobs.sh
session_started=no
finish() {
    jobs_end
    [ $session_started = no ] || session stop
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# In the WoW64 root (below), what the machine did before: the packages and
# the build are there already.
in_root=${TANGLE_RUN_IN_ROOT:-}
[ -n "$in_root" ] || job_run bash scripts/setup/install-deps.sh run

route=$(bash scripts/setup/can-run-32bit.sh --route)
case $route in
    native) arch=x86 ;;
    wow64-root)
        # The 32-bit build, built here, shown under Wine's WoW64 mode in a
        # root of Debian unstable: its Wine runs 32-bit programs with no
        # 32-bit Linux side.
        arch=x86
        echo "note: this machine cannot run 32-bit x86 code itself ($(bash scripts/setup/can-run-32bit.sh --why)); showing the 32-bit build under Wine's WoW64 mode, in a root of Debian unstable (scripts/setup/bare-machine.sh --wow64: made once, about 2 GB; TANGLE_WOW64_ROOT=no shows the 64-bit build instead)" ;;
    *)
        # This machine's kernel cannot execute 32-bit x86 code, which Wine's
        # 32-bit side is: run the same program built for 64-bit Windows.
        arch=x64
        echo "note: this machine cannot run 32-bit x86 code ($(bash scripts/setup/can-run-32bit.sh --why)); running the 64-bit build" ;;
esac
# Quiet, unless the configure or the build fails: then its whole output.
mkdir -p build
log=build/run-build.log
# A tree that no command has configured yet is configured without the
# tests, which need GoogleTest (the test command installs it); one that the
# test command configured keeps its settings.
configure_args=()
[ -f "build/$arch/CMakeCache.txt" ] || configure_args=(-DTANGLE_BUILD_TESTS=OFF)
if [ -z "$in_root" ] && ! { job_run cmake --preset $arch "${configure_args[@]}" &&
    job_run cmake --build --preset $arch --target tangledemo tangler demo_driver; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the build failed (above)" >&2
    exit 1
fi
if [ $route = wow64-root ] && [ -z "$in_root" ]; then
    # The rest of this script, in the root, with this checkout bound in at
    # its own path. Your display reaches it: X's abstract socket is the
    # machine's, and its cookie goes in a file under build/.
    # The screenshot is taken in the root, into build/ (the root's /tmp is
    # its own), and moved where it was asked for.
    root_shot=build/run-root-screenshot.png
    pass=(TANGLE_RUN_IN_ROOT=1 "TANGLE_SCREENSHOT=$PWD/$root_shot")
    rm -f "$root_shot" build/run-xauthority
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        xauth extract build/run-xauthority "$DISPLAY" 2>/dev/null || true
        pass+=("DISPLAY=$DISPLAY" "XAUTHORITY=$PWD/build/run-xauthority")
    fi
    set +e
    job_run bash scripts/setup/bare-machine.sh --wow64 --here -- env "${pass[@]}" ./run.sh
    code=$?
    rm -f build/run-xauthority
    if [ -f "$root_shot" ]; then
        shot=${TANGLE_SCREENSHOT:-build/tangledemo.png}
        mkdir -p "$(dirname "$shot")" && mv -f "$root_shot" "$shot" && echo "screenshot moved to $shot"
    fi
    # Where this machine's kernel would let no 64-bit process run 32-bit
    # code, WoW64 mode cannot run: not seen yet, but said.
    [ $code -eq 0 ] || echo "run.sh: the run in the WoW64 root failed (above); if this machine's kernel cannot run 32-bit code in a 64-bit process either, TANGLE_WOW64_ROOT=no shows the 64-bit build" >&2
    exit $code
fi

build=build/$arch
user_display=${DISPLAY:-}
headless=yes
if [ -n "$user_display" ] && DISPLAY=$user_display xdpyinfo >/dev/null 2>&1; then headless=no; fi
# A headless run keeps its settings (the virtual desktop below) in a prefix
# of its own, so that they never reach a run on your display.
if [ $headless = yes ]; then export TANGLE_SESSION=run-headless; else export TANGLE_SESSION=run; fi
session() { job_run bash harness/wine.sh "$1" "$build"; }
session_started=yes
session start
. harness/wine.sh
wine_env_export "$build"
# Wine draws the caption's buttons with the Marlett font. Debian ships it
# in fonts-wine, in Wine's own data folder, where this Wine does not look;
# it looks in the prefix's Windows font folder, where Windows keeps it.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts" && cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
fi

if [ $headless = no ]; then
    set +e
    job_run "$WINE" "$build/bin/tangledemo.exe"
    code=$?
    echo "tangledemo.exe exited with code $code"
    exit $code
fi

# Headless. A Wine virtual desktop of its own draws the caption and frame,
# which no window manager would draw on a bare Xvfb. The driver that finds
# and closes the dialog joins the same desktop: a program sees only the
# windows of its own desktop.
for exe in tangledemo.exe demo-driver.exe; do
    job_run "$WINE" reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\Explorer" /v Desktop /d TangleDemo /f >/dev/null 2>&1
done
job_run "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v TangleDemo /d 1240x520 /f >/dev/null 2>&1
job_start "$WINE" "$build/bin/tangledemo.exe"
program=$job_pid
# The dialog is found and closed from the Windows side, by its caption: the
# virtual desktop replaces the X window that a top-level window first gets,
# so an X window id found early may be gone by the time it is used.
driver() { job_run "$WINE" "$build/bin/demo-driver.exe" "$@"; }
driver_log=build/run-driver.log
if ! driver wait >"$driver_log"; then
    cat "$driver_log"
    echo "the dialog did not appear" >&2
    kill "$program" 2>/dev/null || true
    exit 1
fi
echo "the dialog appeared"
shot=${TANGLE_SCREENSHOT:-build/tangledemo.png}
mkdir -p "$(dirname "$shot")"
# The X window of the Wine desktop the dialog is on, as Wine itself tells
# the driver, whatever the window's name; without it, the whole screen is
# taken.
desktop=$(tr -d '\r' <"$driver_log" | sed -n 's/^desktop X window \([1-9][0-9]*\)$/\1/p')
if [ -n "$desktop" ]; then window=$desktop what="the Wine desktop window"; else window=root what="the whole screen"; fi
if ! job_run import -window "$window" "$shot"; then
    echo "ImageMagick's import could not take the screenshot" >&2
    kill "$program" 2>/dev/null || true
    exit 1
fi
echo "screenshot: $shot ($what)"

# The system close command, as the caption's close box sends it.
if ! driver close; then
    echo "the dialog could not be closed" >&2
    kill "$program" 2>/dev/null || true
    exit 1
fi
# The program ends on it; one that is still there after a minute hangs.
for _ in $(seq 600); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
    echo "tangledemo.exe did not end within 60 s of the system close command: it hangs" >&2
    kill "$program" 2>/dev/null || true
    exit 1
fi
set +e
job_wait "$program"
code=$?
echo "tangledemo.exe exited with code $code"
exit $code
