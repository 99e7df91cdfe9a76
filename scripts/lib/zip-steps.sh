# The release ZIP as a user gets it, and the steps a user takes with what is
# in it. Sourced by check-zip.sh; defines functions only.

# zip_make BUILD_DIR: packs the build's ZIP with CPack and checks the SHA-256
# file written beside it; prints the ZIP's path.
zip_make() {
    local build=$1 zip
    local log
    log=$(mktemp)
    # Made anew: an older ZIP must not stand in for one cpack failed to make.
    rm -f "$build"/tangledemo-*.zip "$build"/tangledemo-*.zip.sha256
    if [ "$(cat "$build/wine-arch")" = win32 ]; then
        cpack --preset x86 >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; echo "FAIL cpack failed" >&2; return 1; }
    else
        (cd "$build" && cpack -G ZIP) >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; echo "FAIL cpack failed" >&2; return 1; }
    fi
    rm -f "$log"
    zip=$(ls "$build"/tangledemo-*.zip 2>/dev/null | head -n 1)
    [ -n "$zip" ] || { echo "FAIL cpack made no ZIP in $build" >&2; return 1; }
    if ! (cd "$(dirname "$zip")" && sha256sum --quiet -c "$(basename "$zip").sha256"); then
        echo "FAIL $zip.sha256 is missing or does not match the ZIP" >&2
        return 1
    fi
    echo "$zip"
}

# zip_unpack ZIP FOLDER: unpacks ZIP into FOLDER (made; its path may hold
# spaces) and prints the path of the folder the ZIP holds.
zip_unpack() {
    mkdir -p "$2" || return 1
    unzip -q -o "$1" -d "$2" || { echo "FAIL unzip could not unpack $1" >&2; return 1; }
    echo "$2/$(basename "$1" .zip)"
}

# win_path PATH: the Windows path of an existing file, through Wine's Z:
# drive, which maps the Unix root. Spelled out, not asked of winepath: each
# Wine process costs many seconds on a busy machine.
win_path() {
    local p
    p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    echo "Z:${p//\//\\}"
}

# zip_step NAME SECONDS WANT COMMAND...: runs one step, a program (not a
# function: it runs under timeout), with at most SECONDS, and exits 0 when
# its exit code is WANT; says how it went and how long it took. Exit 124
# when it ran out of time.
zip_step() {
    local name=$1 seconds=$2 want=$3 start code
    shift 3
    start=$(date +%s)
    echo "--- $name"
    # In the background, so that the caller's traps run at once on a signal.
    timeout --kill-after=10 "$seconds" "$@" </dev/null &
    wait $!
    code=$?
    local took=$(($(date +%s) - start))
    if [ $code -eq 124 ] || [ $code -eq 137 ]; then
        echo "--- $name: OUT OF TIME after ${took}s"
        return 124
    fi
    if [ $code -ne "$want" ]; then
        echo "--- $name: FAIL (exit code $code, not $want) after ${took}s"
        return 1
    fi
    echo "--- $name: PASS in ${took}s"
}
