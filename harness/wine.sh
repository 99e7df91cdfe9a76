#!/usr/bin/env bash
# Wine for one build folder: its prefix, its display and its wineserver all
# belong to that folder, so that builds, the run command and the tests never
# share settings.
#
#   bash harness/wine.sh start BUILD_DIR   makes the prefix (once), starts a
#                                          persistent wineserver for it, and
#                                          an Xvfb display when none is set
#                                          or reachable
#   bash harness/wine.sh stop BUILD_DIR    stops exactly what start started,
#                                          by process id, and then any Wine
#                                          process of the prefix left
#   bash harness/wine.sh template BUILD_DIR
#                                          only makes the prefix template
#                                          that start copies (test.sh makes
#                                          it while the build compiles)
#   harness/wine.sh run BUILD_DIR PROGRAM [ARGS...]
#                                          runs one Windows program (CTest's
#                                          emulator and test discovery use it)
#   . harness/wine.sh                      defines wine_env_export only
#
# TANGLE_SESSION, when set, names a separate prefix and session of the same
# build folder (the run command, the release ZIP check and the benchmark
# each have one). TANGLE_PRIVATE_DISPLAY=1 makes start use an Xvfb of its
# own even when DISPLAY works. TANGLE_WINEDEBUG asks for Wine's debug
# channels (the heap-checked runs set warn+heap).
#
# Wine's parts (its loaders, its wineserver, classic or WoW64 mode) are
# those that the commands on PATH lead to (harness/wine-parts.sh).
#
# TANGLE_LOCK_BOUND (seconds, 500 unless set) bounds the wait for the
# lock under which a prefix template is made: past it, start and template
# fail and name the processes that hold the lock. The default is below the
# 600 s that CTest gives the test that starts a build's session, and many
# times what a boot takes on two busy cores.
#
# A new prefix is a copy of one made once by wineboot for each kind of
# prefix (build/wine-template-win32, -win64, -wow64, beside the build
# folders): wineboot takes far longer than a copy.

. "$(dirname "${BASH_SOURCE[0]}")/wine-parts.sh"

# utf8_locale_export: Wine in a UTF-8 locale. Wine turns Windows file names
# into Unix ones with the locale's character set: in the C locale (ASCII) a
# name beyond ASCII cannot be made at all. The caller's locale is kept when
# it is UTF-8 and installed; else C.UTF-8, which every Debian has.
utf8_locale_export() {
    local current=${LC_ALL:-${LC_CTYPE:-${LANG:-}}} norm
    norm=$(tr 'A-Z' 'a-z' <<<"$current" | sed 's/utf-8$/utf8/')
    case $norm in
        *.utf8) locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qxF "$norm" && { export LC_ALL=$current; return; } ;;
    esac
    export LC_ALL=C.UTF-8
}

# wine_env_export BUILD_DIR: the environment every Wine call of the build
# uses, and WINE, the loader for the build's architecture; 1, with the
# reason on stderr, when this machine has no Wine. wine_kind says which kind
# of prefix the session has:
#   win32  a 32-bit tree under a classic Wine: 32-bit prefix, 32-bit loader
#   win64  a 64-bit tree: 64-bit prefix, 64-bit loader
#   wow64  a 32-bit tree under Wine's WoW64 mode (harness/wine-parts.sh):
#          a 64-bit prefix whose 64-bit loader runs the 32-bit programs, in
#          a prefix and session of their own (wineprefix-wow64,
#          wine-session-wow64), so that a tree's classic prefix and its
#          WoW64 one never meet
# TANGLE_WINE_LOADERS, when set, names a folder with other loaders, wine
# and wine64, for a test's fixture; the wineserver stays Wine's own.
wine_env_export() {
    local build suffix=${TANGLE_SESSION:+-$TANGLE_SESSION}
    build=$(cd "$1" && pwd)
    wine_parts || { echo "wine.sh: $wine_why" >&2; return 1; }
    if [ "$(cat "$build/wine-arch" 2>/dev/null)" = win64 ]; then
        wine_kind=win64
        WINE=$wine_loader64
    elif [ $wine_mode = wow64 ]; then
        wine_kind=wow64
        suffix=$suffix-wow64
        WINE=$wine_loader64
    else
        wine_kind=win32
        WINE=$wine_loader32
    fi
    [ $wine_kind = win32 ] && export WINEARCH=win32 || export WINEARCH=win64
    if [ -n "${TANGLE_WINE_LOADERS:-}" ]; then
        [ $WINEARCH = win64 ] && WINE=$TANGLE_WINE_LOADERS/wine64 || WINE=$TANGLE_WINE_LOADERS/wine
    fi
    [ -n "$WINE" ] || { echo "wine.sh: this Wine ($wine_version) has no loader for $WINEARCH programs" >&2; return 1; }
    export WINE
    export TANGLE_BUILD_DIR="$build"
    export WINEPREFIX="$build/wineprefix$suffix"
    export WINEDEBUG=${TANGLE_WINEDEBUG:--all}
    # No Mono or Gecko installer dialog when the prefix is made.
    export WINEDLLOVERRIDES="mscoree=;mshtml="
    utf8_locale_export
    export TANGLE_SESSION_DIR="$build/wine-session$suffix"
    if [ -f "$TANGLE_SESSION_DIR/display" ]; then
        DISPLAY=$(cat "$TANGLE_SESSION_DIR/display")
        export DISPLAY
    fi
}

# Sourced: the function above is all.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
# running (a server started by an earlier call of this script is init's
# child by now), and the bounded lock waits.
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$(dirname "$0")/../scripts/lib/lock.sh"

set -u
usage() { echo "usage: $0 start|stop|template BUILD_DIR | run BUILD_DIR PROGRAM [ARGS...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
case "$cmd" in
    start | stop | template) [ $# -eq 2 ] || usage ;;
    run) [ $# -ge 3 ] || usage ;;
    *) usage ;;
esac
user_display=${DISPLAY:-}
build=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
wine_env_export "$build" || exit 1
session="$TANGLE_SESSION_DIR"

# run PROGRAM [ARGS...]: the program's exit code, and its output once it
# has ended. TANGLE_RUN_BOUND (seconds), when set, is a hang bound: a
# program still running then is ended, and what it wrote so far is printed
# with a line that says so. CTest sets it below each test's own timeout,
# whose SIGKILL would end this script before it printed anything.
run() {
    # The program's output goes to a file first and is printed once the
    # program has ended: Wine's own background processes (services,
    # explorer) outlive the program and would keep a pipe open, so a caller
    # that reads our output to its end would never finish. The file is in
    # the session's folder, not /tmp, so that a kill leaves nothing behind
    # that the next session start does not clear.
    local out rc bound=${TANGLE_RUN_BOUND:-} server=no attempt pid=""
    # The session's wineserver serves every program of the prefix: when it
    # ends during a run (it can crash), the program goes with it, and may
    # even report success.
    ! alive "$session/wineserver.pid" wineserver || server=yes
    mkdir -p "$session/runs"
    out=$(mktemp "$session/runs/output.XXXXXX")
    trap 'rm -f "$out"' EXIT
    # Run in the background and waited for, so that an interrupt or a TERM
    # (CTest's, on its timeout) ends the program too and runs the trap.
    trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; exit 143' INT TERM
    # One bound for both attempts: the second gets what the first left.
    local deadline=$((SECONDS + ${bound:-0})) left=$bound
    for attempt in 1 2; do
        if [ -n "$bound" ]; then
            timeout --kill-after=10 "$left" "$WINE" "$@" </dev/null >"$out" 2>&1 &
        else
            "$WINE" "$@" </dev/null >"$out" 2>&1 &
        fi
        pid=$!
        wait $pid
        rc=$?
        tr -d '\r' <"$out"
        # 139: Wine's own Linux process ended by SIGSEGV. A crash of the
        # Windows program ends it with the exception's code (Wine handles
        # the signal), so this is Wine crashing, seen now and then as a
        # program ends on a busy machine (after a test program's last
        # line, under Wine 8 and Wine 10's WoW64 mode alike): the run tells
        # nothing of the program, which runs once more.
        [ $rc -eq 139 ] && [ $attempt -eq 1 ] || break
        if [ -n "$bound" ]; then
            left=$((deadline - SECONDS))
            if [ $left -lt 10 ]; then
                echo "wine.sh: Wine itself ended by SIGSEGV while $1 ran (its output is above), which no crash of the program does, with too little of the ${bound} s bound left to run it again"
                break
            fi
        fi
        echo "wine.sh: Wine itself ended by SIGSEGV while $1 ran (its output is above), which no crash of the program does: $1 runs once more${bound:+, within the ${left} s left of its bound}"
    done
    if [ -n "$bound" ] && { [ $rc -eq 124 ] || [ $rc -eq 137 ]; }; then
        echo "wine.sh: $1 had not ended ${bound} s after it started: it hangs, and was ended (its output so far is above)"
    fi
    if [ $server = yes ] && ! alive "$session/wineserver.pid" wineserver; then
        echo "wine.sh: the session's wineserver ended while $1 ran (exit code $rc): the run tells nothing, and every program of $WINEPREFIX ended with it"
        [ $rc -ne 0 ] || rc=1
    fi
    exit $rc
}

display_works() {
    [ -n "$user_display" ] && command -v xdpyinfo >/dev/null && DISPLAY=$user_display xdpyinfo >/dev/null 2>&1
}

# alive PIDFILE NAME: the process that PIDFILE names runs, and is NAME (a
# pid file left from before a reboot may name another process by now).
alive() {
    local pid
    pid=$(cat "$1" 2>/dev/null) && [ -n "$pid" ] && running "$pid" &&
        case "$(cat "/proc/$pid/comm" 2>/dev/null)" in $2*) true ;; *) false ;; esac
}

# wait_for_socket PID: the wineserver PID serves (its socket exists in the
# folder where it works); 1, with the reason on stderr, when it ended or
# made no socket within a minute (then it is ended).
wait_for_socket() {
    local pid=$1 socket=/proc/$1/cwd/socket
    for _ in $(seq 600); do
        [ -S "$socket" ] && return 0
        running "$pid" || { echo "wine.sh: the wineserver ended at start (is another one serving $WINEPREFIX?)" >&2; return 1; }
        sleep 0.1
    done
    echo "wine.sh: the wineserver (pid $pid) made no socket within 60 s:" \
        "$(grep '^State:' "/proc/$pid/status" 2>/dev/null)," \
        "waiting in $(cat "/proc/$pid/wchan" 2>/dev/null)," \
        "working in $(readlink "/proc/$pid/cwd" 2>/dev/null)" \
        "($(ls -A "/proc/$pid/cwd/" 2>/dev/null | tr '\n' ' '))" >&2
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
}

# boot_prefix: wineboot in WINEPREFIX, served by a wineserver that the
# caller started; fails, saying so, when wineboot fails or hangs. (The
# server writes the registry files when it ends.)
boot_prefix() {
    local code=0
    # Seconds; minutes on two busy cores: an hour means a hang.
    timeout 3600 "$WINE" wineboot -i >/dev/null 2>&1 </dev/null || code=$?
    [ $code -eq 0 ] && return 0
    if [ $code -eq 124 ]; then
        echo "wine.sh: wineboot did not finish within an hour in $WINEPREFIX" >&2
    else
        echo "wine.sh: wineboot failed (exit code $code) in $WINEPREFIX" >&2
    fi
    return 1
}

# prefix_processes PREFIX: the ids of PREFIX's Wine processes: those started
# with WINEPREFIX=PREFIX whose program is Wine's (a loader, a preloader, a
# wineserver: a file named wine...), under this root. Scripts that exported WINEPREFIX (this
# one, a test's) are not Wine's. Every bare root of scripts/setup/bare-machine.sh
# sees every process of the machine, and each has its prefixes at the same
# paths: another root's processes are not this one's.
prefix_processes() {
    local want="WINEPREFIX=$1" dir exe
    while read -r dir; do
        [ -n "$dir" ] || continue
        exe=$(readlink "$dir/exe" 2>/dev/null) || continue
        exe=${exe% (deleted)}
        case ${exe##*/} in wine*) ;; *) continue ;; esac
        [ "$dir/root/" -ef / ] && grep -qzxF -- "$want" "$dir/environ" 2>/dev/null && running "${dir#/proc/}" &&
            echo "${dir#/proc/}"
    done < <(find /proc/[0-9]* -maxdepth 1 -name exe -lname '*/wine*' -printf '%h\n' 2>/dev/null)
}

# end_prefix_processes PREFIX: once PREFIX's server has stopped, none of the
# prefix's Wine processes is left. Those the server knew end with it. One
# that was starting when the server stopped waits for its reply for ever
# (seen: a winedevice.exe of a boot, blocked reading its own reply pipe
# before its first request was answered), and one that starts afterwards
# starts a server of its own: what is left after two seconds is ended, each
# by its id, and named on stderr; each look ends what it found at once, so
# that one started meanwhile is ended by the next.
end_prefix_processes() {
    local prefix=$1 left="" p named=" "
    for _ in $(seq 20); do
        left=$(prefix_processes "$prefix")
        [ -n "$left" ] || return 0
        sleep 0.1
    done
    for _ in $(seq 50); do
        left=$(prefix_processes "$prefix")
        [ -n "$left" ] || return 0
        for p in $left; do
            case $named in *" $p "*) ;; *)
                echo "wine.sh: pid $p ($(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)), a Wine process of $prefix, was still running after its server stopped: ended" >&2
                named+="$p " ;;
            esac
            kill -KILL "$p" 2>/dev/null
        done
        sleep 0.1
    done
    echo "wine.sh: Wine processes of $prefix did not end when killed: $left" >&2
    return 1
}

# make_template DIR: DIR becomes a booted prefix, unless it already is one.
# Made under a lock, in a folder of its own that is renamed when complete,
# with a wineserver of its own that is stopped afterwards.
make_template() {
    local template=$1
    mkdir -p "$(dirname "$template")"
    (
        exec 9>"$template.lock"
        lock_wait wine.sh 9 "$template.lock" "${TANGLE_LOCK_BOUND:-500}" || exit 1
        [ -f "$template/system.reg" ] && exit 0
        rm -rf "$template.new"
        mkdir -p "$template.new"
        export WINEPREFIX="$template.new"
        # In a session of its own, as the session's server (start_server),
        # and ended with the boot's programs however this ends. Neither the
        # server nor the boot gets the lock's descriptor: a program of the
        # boot that outlives the server (one that was starting when the
        # server was stopped waits for its reply for ever) would hold the
        # lock, and every later start would wait on it.
        setsid "$wine_server" -f -p >/dev/null 2>&1 9>&- &
        local pid=$! code=0
        trap '"$wine_server" -k >/dev/null 2>&1 9>&-; kill "$pid" 2>/dev/null; end_prefix_processes "$WINEPREFIX"' EXIT
        wait_for_socket $pid 9>&- || exit 1
        boot_prefix 9>&- || code=1
        "$wine_server" -k >/dev/null 2>&1 9>&-
        wait $pid 2>/dev/null
        trap - EXIT
        end_prefix_processes "$WINEPREFIX"
        [ $code -eq 0 ] && [ -f "$template.new/system.reg" ] ||
            { echo "wine.sh: the booted prefix $template.new has no registry" >&2; rm -rf "$template.new"; exit 1; }
        mv "$template.new" "$template"
    )
}

# template_dir: where the build's prefix template is, beside the build
# folders (one for each architecture).
template_dir() {
    echo "$(dirname "$build")/wine-template-$wine_kind"
}

# private_xvfb DIR: starts an Xvfb of our own; its pid goes to DIR/xvfb.pid
# and its display to DIR/display.
private_xvfb() {
    # -displayfd picks a free display number and writes it once the server
    # is ready to accept clients.
    local fifo="$1/displayfd"
    rm -f "$fifo" && mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    echo $! >"$1/xvfb.pid"
    local n=""
    read -r -t 60 n <"$fifo"
    rm -f "$fifo"
    [ -n "$n" ] || { echo "wine.sh: Xvfb gave no display within 60 s" >&2; exit 1; }
    echo ":$n" >"$1/display"
}

# The template is booted on a display of its own, never the user's (wineboot
# may show a window while it works), as a session's start would boot it.
template() {
    local dir="$build/wine-template-session" code=0
    mkdir -p "$dir"
    private_xvfb "$dir"
    DISPLAY=$(cat "$dir/display")
    export DISPLAY
    make_template "$(template_dir)" || code=$?
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -rf "$dir"
    [ $code -eq 0 ] || { echo "wine.sh: no prefix template in $(template_dir)" >&2; exit 1; }
}

# clear_pose_leftovers: a pose step that was killed leaves its copy of the
# program in the prefix's temporary folder and its key under AppDefaults;
# they go before the session's server starts (which holds the registry).
clear_pose_leftovers() {
    rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/tangle-pose-* \
        "$WINEPREFIX"/drive_c/users/*/Temp/tangle-pose-* "$WINEPREFIX"/drive_c/windows/temp/tangle-pose-*
    [ -f "$WINEPREFIX/user.reg" ] || return 0
    drop_user_keys '^\[Software\\\\Wine\\\\AppDefaults\\\\[^]]*-as-[^]]*\]' &&
        mv "$WINEPREFIX/user.reg.new" "$WINEPREFIX/user.reg"
}

# drop_user_keys REGEX [FILE]: user.reg (or the prefix's FILE) without the
# keys whose [name] line matches the awk REGEX, into FILE.new. A key runs
# from its [name] line to the next blank line.
drop_user_keys() {
    local file=$WINEPREFIX/${2:-user.reg}
    # From the environment, which awk takes as it is (-v would read the
    # backslashes as escapes).
    TANGLE_KEY=$1 awk '/^\[/ { skip = ($0 ~ ENVIRON["TANGLE_KEY"]) }
         !skip { print }
         /^$/ { skip = 0 }' "$file" >"$file.new"
}

# no_crash_debugger: the prefix's AeDebug keys (the 64-bit and the 32-bit
# view) name no debugger, and ask for none to be asked about (Auto 1).
# Wine's default starts winedbg on an unhandled exception, which on a
# display shows its crash dialog and waits for a click; with no debugger
# but Auto 0, Wine asks the user itself, in a dialog of its own, once the
# program has loaded user32: either way a crash in a test became a hang,
# reported as one minutes later. So the process ends at once with the
# exception's code, and Wine's one line, "wine: Unhandled page fault ...
# starting debugger...", stays in the program's output. Edited in
# system.reg while no server runs; a fresh prefix, booted by a running
# server, gets it through reg (fresh_prefix_no_crash_debugger).
aedebug_keys='Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug'
no_crash_debugger() {
    [ -f "$WINEPREFIX/system.reg" ] || return 0
    drop_user_keys "^\\[$aedebug_keys\\]" system.reg || return 1
    printf '\n[%s]\n"Auto"="1"\n"Debugger"=""\n' 'Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug' \
        'Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug' >>"$WINEPREFIX/system.reg.new" || return 1
    mv "$WINEPREFIX/system.reg.new" "$WINEPREFIX/system.reg"
}
fresh_prefix_no_crash_debugger() {
    local key
    for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
        "$WINE" reg add "$key" /v Debugger /d "" /f >/dev/null 2>&1 </dev/null || return 1
        "$WINE" reg add "$key" /v Auto /d 1 /f >/dev/null 2>&1 </dev/null || return 1
    done
}

# unmanaged_windows yes|no: whether Wine manages the prefix's windows
# itself ("Managed"="N" under the X11 driver's key of user.reg) rather than
# leaving them to a window manager. An Xvfb of our own has none, and for a
# managed window that it hides, Wine waits two seconds for the window
# manager to withdraw it ("wait_for_withdrawn_state ... wait timed out"):
# every dialog that a test closed cost that. On the user's display the
# window manager keeps them.
unmanaged_windows() {
    [ -f "$WINEPREFIX/user.reg" ] || return 0
    drop_user_keys '^\[Software\\\\Wine\\\\X11 Driver\]' || return 1
    if [ "$1" = yes ]; then
        printf '\n[Software\\\\Wine\\\\X11 Driver]\n"Managed"="N"\n' >>"$WINEPREFIX/user.reg.new" || return 1
    fi
    mv "$WINEPREFIX/user.reg.new" "$WINEPREFIX/user.reg"
}

# start_server: starts the session's wineserver and returns once it
# serves; 1, with the reason on stderr, when it ended or made no socket.
start_server() {
    # In the foreground of a background job, so that its pid is ours to
    # stop; persistent, so that every Wine start reuses it. Started before
    # any Wine program, which would otherwise start one of its own that is
    # not ours to stop. In a session of its own: a signal to the process
    # group that started the session (a ctest run that is ended) must not
    # end the server before stop has ended the prefix's programs with it
    # (wineserver -k). A server that is gone first leaves Wine's services
    # (services.exe, explorer.exe, winedevice.exe...) waiting for it for
    # ever.
    setsid "$wine_server" -f -p >/dev/null 2>&1 &
    local pid=$!
    echo $pid >"$session/wineserver.pid"
    wait_for_socket $pid || { rm -f "$session/wineserver.pid"; return 1; }
}

start() {
    mkdir -p "$session"
    if alive "$session/xvfb.pid" Xvfb; then
        :
    elif [ -z "${TANGLE_PRIVATE_DISPLAY:-}" ] && display_works; then
        echo "$user_display" >"$session/display"
    else
        private_xvfb "$session"
    fi

    wine_env_export "$build"
    if alive "$session/wineserver.pid" wineserver; then
        return 0
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        local template
        template=$(template_dir)
        make_template "$template" || { echo "wine.sh: no prefix template in $template" >&2; exit 1; }
        rm -rf "$WINEPREFIX"
        cp -a "$template" "$WINEPREFIX" || { echo "wine.sh: cannot copy $template to $WINEPREFIX" >&2; exit 1; }
    fi
    mkdir -p "$WINEPREFIX"
    clear_pose_leftovers
    rm -rf "$session/runs"
    local own_display=no
    [ ! -f "$session/xvfb.pid" ] || own_display=yes
    unmanaged_windows $own_display || { echo "wine.sh: cannot edit $WINEPREFIX/user.reg" >&2; exit 1; }
    no_crash_debugger || { echo "wine.sh: cannot edit $WINEPREFIX/system.reg" >&2; exit 1; }
    # A server that makes no socket within a minute hangs: what it was doing
    # is printed, it is ended, and another started, twice at most.
    local attempt
    for attempt in 1 2 3; do
        start_server && break
        [ $attempt -lt 3 ] || { echo "wine.sh: no wineserver started for $WINEPREFIX" >&2; exit 1; }
    done
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        boot_prefix || { stop; exit 1; }
        fresh_prefix_no_crash_debugger || { echo "wine.sh: cannot turn off the crash debugger in $WINEPREFIX" >&2; stop; exit 1; }
    fi
}

stop() {
    if alive "$session/wineserver.pid" wineserver; then
        local pid
        pid=$(cat "$session/wineserver.pid")
        # Ends the prefix's Wine processes, then the server itself.
        "$wine_server" -k >/dev/null 2>&1 || true
        for _ in $(seq 50); do running "$pid" || break; sleep 0.2; done
        kill "$pid" 2>/dev/null || true
    fi
    rm -f "$session/wineserver.pid"
    end_prefix_processes "$WINEPREFIX" || true
    if alive "$session/xvfb.pid" Xvfb; then
        kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$session/xvfb.pid" "$session/display"
}

"$cmd" "$@"
