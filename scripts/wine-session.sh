#!/usr/bin/env bash
# wine-session.sh start|stop BUILD_DIR
#
# start: makes the build folder's Wine prefix (once), starts a persistent
#        wineserver for it, and an Xvfb display when none is set or reachable.
# stop:  stops exactly what start started, by process id.
set -u
usage() { echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd=$1
case "$cmd" in start | stop) ;; *) usage ;; esac
build=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
user_display=${DISPLAY:-}
. "$here/../cmake/wine-env.sh"
wine_env_export "$build"
session="$TANGLE_SESSION_DIR"
mkdir -p "$session"

display_works() {
    [ -n "$user_display" ] && command -v xdpyinfo >/dev/null && DISPLAY=$user_display xdpyinfo >/dev/null 2>&1
}

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

start() {
    if alive "$session/xvfb.pid"; then
        :
    elif [ -z "${TANGLE_PRIVATE_DISPLAY:-}" ] && display_works; then
        echo "$user_display" >"$session/display"
    else
        # -displayfd picks a free display number and writes it once the
        # server is ready to accept clients.
        local fifo="$session/displayfd"
        rm -f "$fifo" && mkfifo "$fifo"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
        echo $! >"$session/xvfb.pid"
        local n
        read -r n <"$fifo"
        rm -f "$fifo"
        echo ":$n" >"$session/display"
    fi

    wine_env_export "$build"
    mkdir -p "$WINEPREFIX"
    if ! alive "$session/wineserver.pid"; then
        # In the foreground of a background job, so that its pid is ours to
        # stop; persistent, so that every Wine start reuses it.
        wineserver -f -p >/dev/null 2>&1 &
        echo $! >"$session/wineserver.pid"
        sleep 0.2
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$WINE" wineboot -i >/dev/null 2>&1 </dev/null
    fi
}

stop() {
    if alive "$session/wineserver.pid"; then
        wineserver -k >/dev/null 2>&1 || true
        local pid; pid=$(cat "$session/wineserver.pid")
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill "$pid" 2>/dev/null || true
    fi
    rm -f "$session/wineserver.pid"
    if alive "$session/xvfb.pid"; then
        kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$session/xvfb.pid" "$session/display"
}

"$cmd"
