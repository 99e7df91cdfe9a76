# Shared by the scripts that run Windows programs of one build folder under
# Wine: the prefix, the display and the wineserver all belong to that folder.
# Source it; it defines functions and changes nothing by itself.

# wine_env_export BUILD_DIR: the environment every Wine call of the build
# uses, and WINE, the loader for the build's architecture. TANGLE_SESSION,
# when set, names a separate prefix and session (the run command uses one,
# so that its settings never reach the tests).
wine_env_export() {
    local build suffix=${TANGLE_SESSION:+-$TANGLE_SESSION}
    build=$(cd "$1" && pwd)
    export TANGLE_BUILD_DIR="$build"
    export WINEPREFIX="$build/wineprefix$suffix"
    # Quiet, unless TANGLE_WINEDEBUG asks for channels (the heap-checked
    # test runs set warn+heap).
    export WINEDEBUG=${TANGLE_WINEDEBUG:--all}
    # No Mono or Gecko installer dialog when the prefix is made.
    export WINEDLLOVERRIDES="mscoree=;mshtml="
    if [ "$(cat "$build/wine-arch" 2>/dev/null)" = win64 ]; then
        export WINEARCH=win64
        # Debian's "wine" script prefers the 32-bit loader when it is
        # installed; 64-bit programs go to the 64-bit loader directly.
        WINE=/usr/lib/wine/wine64
        [ -x "$WINE" ] || WINE=wine64
    else
        export WINEARCH=win32
        WINE=wine
    fi
    # TANGLE_WINE_LOADERS: a folder with other copies of the loaders, wine
    # and wine64 (the 32-bit smoke's, for emulation).
    if [ -n "${TANGLE_WINE_LOADERS:-}" ]; then
        [ "$WINEARCH" = win64 ] && WINE=$TANGLE_WINE_LOADERS/wine64 || WINE=$TANGLE_WINE_LOADERS/wine
    fi
    export WINE
    export TANGLE_SESSION_DIR="$build/wine-session$suffix"
    if [ -f "$TANGLE_SESSION_DIR/display" ]; then
        DISPLAY=$(cat "$TANGLE_SESSION_DIR/display")
        export DISPLAY
    fi
}
