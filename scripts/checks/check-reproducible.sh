#!/usr/bin/env bash
# check-reproducible.sh: the release rebuilt elsewhere gives the same bytes.
#
# Packs build/x86 (cpack --preset x86), whose every stamp must be
# SOURCE_DATE_EPOCH (check-pe.py stamps: the same bytes with every stamp 0
# would not do). Then Debian's reprotest builds and packs the release twice
# more from a copy of the sources, as the README tells a user to (the
# product only: tests off, SOURCE_DATE_EPOCH from build/x86, as the copy has
# no .git to take it from, and without ccache: a cache must not stand in
# for the compiler), the second time under other settings: the
# environment's variables, the build folder's path, the clock (faketime),
# the time zone, the locale, the umask, HOME, PATH's order, the CPU count,
# the kernel's version (setarch) and ASLR; where the two ZIPs differ, it
# shows how with diffoscope. reprotest's first ZIP must also be the bytes of
# build/x86's, which the test run built with every test configured. Left
# out of reprotest's variations: the order of a folder's files (its
# disorderfs needs FUSE, which a container may lack), the user and group (a
# second account) and the host and domain name (nothing the build reads).
# Needs build/x86 built.
set -u
cd "$(dirname "$0")/../.."
. scripts/lib/zip-steps.sh

work=$(mktemp -d)
. scripts/lib/common.sh
at_exit 'rm -rf "$work"'
command -v reprotest >/dev/null || fail "reprotest is not installed (Debian package reprotest; scripts/setup/install-deps.sh full installs it)"

first=build/x86
epoch=$(cat "$first/source-date-epoch" 2>/dev/null) || fail "$first is not configured"
zip=$(zip_make "$first") || fail "cpack --preset x86 did not make a checked ZIP"
scripts/checks/check-pe.py stamps "$epoch" "$first/bin/tangledemo.exe" "$first/bin/TANGLER.DLL" \
    "$first/bin/tangler-check.exe" "$zip" || fail "a time stamp of the release is not SOURCE_DATE_EPOCH"

# The sources as they stand (committed or not), without what builds leave.
src=$work/src
mkdir -p "$src"
if [ -e .git ]; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$src"
else
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

echo "--- the release twice more, by reprotest, from a copy of the sources (SOURCE_DATE_EPOCH=$epoch, no ccache)"
start=$(date +%s)
build="export SOURCE_DATE_EPOCH=$epoch CCACHE_DISABLE=1 &&
    cmake --preset x86 -DTANGLE_BUILD_TESTS=OFF >build.log 2>&1 &&
    cmake --build --preset x86 >>build.log 2>&1 &&
    cpack --preset x86 >>build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }"
variations=-all,+environment,+build_path,+time,+timezone,+locales,+umask,+home,+exec_path,+num_cpus,+kernel,+aslr
if ! reprotest --min-cpus=1 --store-dir "$work/store" --variations="$variations" -s "$src" "$build" \
    'build/x86/tangledemo-*.zip build/x86/tangledemo-*.zip.sha256' >"$work/reprotest.log" 2>&1; then
    grep -v '^perl: warning\|^\s\(LANGUAGE\|LC_ALL\|LANG\) = \|are supported and installed' "$work/reprotest.log" | tail -n 80 >&2
    fail "the two builds by reprotest differ, or one failed (above)"
fi
echo "--- built and packed twice in $(($(date +%s) - start))s: $(grep -m 1 -o 'Reproduction successful' "$work/reprotest.log")"

# reprotest keeps the first build's artifacts under its store's control/.
control=$(find "$work/store" -path '*control*' -name "$(basename "$zip")" | head -n 1)
[ -n "$control" ] || fail "reprotest kept no $(basename "$zip") of its first build in $work/store"
if cmp -s "$zip" "$control"; then
    echo "ok   $(basename "$zip"): the same bytes in build/x86 and in both builds of reprotest ($(sha256sum <"$zip" | cut -c1-16)...)"
else
    command -v diffoscope >/dev/null && diffoscope --text - "$zip" "$control" 2>&1 | head -n 60
    fail "$zip differs from the release that reprotest built"
fi
echo "the release is reproducible: SHA-256 $(cut -d' ' -f1 "$zip.sha256")"
