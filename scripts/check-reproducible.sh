#!/usr/bin/env bash
# check-reproducible.sh: the release rebuilt elsewhere gives the same bytes.
#
# Packs build/x86 (cpack --preset x86), then copies the sources to another
# folder and builds and packs the release there again, as the README tells
# a user to (the product only: tests off), minutes later. tangledemo.exe,
# TANGLER.DLL, tangler-check.exe, the ZIP and its .sha256 must be the same
# bytes in both; where they differ, diffoscope (diffoscope-minimal) says how.
#
# The second build runs under another time zone, umask, locale and folder
# depth, and without ccache (CCACHE_DISABLE=1: a cache must not stand in for
# the compiler). Both take SOURCE_DATE_EPOCH from build/x86 (the copy has no
# .git to take it from), and every stamp in both releases must be that time
# (check-pe.py stamps): the same bytes with every stamp 0 would not do.
# Needs build/x86 built.
set -u
cd "$(dirname "$0")/.."
. scripts/zip-steps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*" >&2; exit 1; }

first=build/x86
epoch=$(cat "$first/source-date-epoch" 2>/dev/null) || fail "$first is not configured"
zip=$(zip_make "$first") || fail "cpack --preset x86 did not make a checked ZIP"

# The sources as they stand (committed or not), without what builds leave.
src="$work/a b/deeper/still/src"
mkdir -p "$src"
if [ -e .git ]; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$src"
else
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

echo "--- the release again, in $src (SOURCE_DATE_EPOCH=$epoch, TZ, umask, locale changed, no ccache)"
start=$(date +%s)
other_locale=C.UTF-8
[ "${LC_ALL:-${LANG:-}}" != C.UTF-8 ] || other_locale=C
(
    cd "$src" &&
        export SOURCE_DATE_EPOCH=$epoch TZ=Pacific/Chatham LC_ALL=$other_locale LANG=$other_locale CCACHE_DISABLE=1 &&
        umask 0077 &&
        cmake --preset x86 -DTANGLE_BUILD_TESTS=OFF >"$work/log" 2>&1 &&
        cmake --build --preset x86 >>"$work/log" 2>&1
) || { tail -n 30 "$work/log" >&2; fail "the second build failed"; }
second=$src/build/x86
zip2=$(cd "$src" && TZ=Pacific/Chatham zip_make build/x86) || fail "cpack --preset x86 did not make a checked ZIP in the second build"
echo "--- built and packed in $(($(date +%s) - start))s"

scripts/check-pe.py stamps "$epoch" "$first/bin/tangledemo.exe" "$first/bin/TANGLER.DLL" \
    "$first/bin/tangler-check.exe" "$zip" || fail "a time stamp of the release is not SOURCE_DATE_EPOCH"

differ=0
compare() {   # compare NAME FIRST SECOND
    if cmp -s "$2" "$3"; then
        echo "ok   $1: the same bytes ($(sha256sum <"$2" | cut -c1-16)...)"
        return
    fi
    differ=1
    echo "FAIL $1 differs between $2 and $3"
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$2" "$3" 2>&1 | head -n 60
    fi
}
for f in tangledemo.exe TANGLER.DLL tangler-check.exe; do
    compare "$f" "$first/bin/$f" "$second/bin/$f"
done
compare "$(basename "$zip")" "$zip" "$src/$zip2"
compare "$(basename "$zip").sha256" "$zip.sha256" "$src/$zip2.sha256"
[ $differ -eq 0 ] || fail "the two builds of these sources differ"
echo "the release is reproducible: SHA-256 $(cut -d' ' -f1 "$zip.sha256")"
