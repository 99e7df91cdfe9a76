#!/usr/bin/env bash
# check-zip.sh: the release ZIP, tried as a user would use it.
#
# Packs build/x86 (cpack --preset x86), checks the SHA-256 file beside the
# ZIP, unpacks it into a folder whose path holds a space, and checks what is
# in it: the program, TANGLER.DLL, tangler-check and its manual, the README,
# and what a C caller links against (the header, the .def and an import
# library, used here to link a small C program that must import both
# functions by name from TANGLER.DLL).
#
# Then, from the unpacked folder: tangledemo.exe shows its dialog, scrambles
# and unscrambles the sample back, exits 0 on the system close command and
# 255 posing as Windows 98, and tangler-check.exe passes the bundled
# TANGLER.DLL. Where this machine cannot run 32-bit x86 code, those run from
# the 64-bit build's own ZIP, made and unpacked the same way; or, where
# the 32-bit build runs in the WoW64 root there (can-run-32bit.sh --route),
# the 32-bit ZIP's own binaries in that root.
#
# Needs build/x86 built, and build/x64 where 32-bit code cannot run.
set -u
cd "$(dirname "$0")/../.."
. scripts/lib/zip-steps.sh

work=$(mktemp -d)
session_build=""
cleanup() {
    [ -z "$session_build" ] || TANGLE_SESSION=zip bash harness/wine.sh stop "$session_build"
    rm -rf "$work"
}
. scripts/lib/common.sh
at_exit cleanup

# user_steps BUILD DIR: the steps a user takes with the ZIP unpacked in DIR,
# with BUILD's demo driver, in a Wine prefix and session of their own, as a
# user's Wine is one apart from the tests': not the run command's, which a
# user may have open meanwhile. check-zip.sh --steps BUILD DIR runs them
# alone (in the WoW64 root).
user_steps() {
    local build=$1 dir=$2 run driver exe failed=0
    session_build=$build
    TANGLE_SESSION=zip TANGLE_PRIVATE_DISPLAY=1 bash harness/wine.sh start "$build" || fail "cannot start a Wine session"
    export TANGLE_SESSION=zip
    run=(harness/wine.sh run "$build")
    driver=$build/bin/demo-driver.exe
    exe=$(win_path "$dir/tangledemo.exe")
    zip_step "round trip from \"$dir\"" 180 0 "${run[@]}" "$driver" try "$exe" || failed=1
    zip_step "posing as Windows 98" 180 0 "${run[@]}" "$driver" win98 "$exe" || failed=1
    zip_step "tangler-check on the bundled TANGLER.DLL" 300 0 "${run[@]}" "$dir/tangler-check.exe" "$(win_path "$dir/TANGLER.DLL")" || failed=1
    [ $failed -eq 0 ] || fail "the unpacked ZIP did not pass every step"
}
if [ "${1:-}" = --steps ]; then
    fail_lead="FAIL the ZIP's steps:"
    user_steps "$2" "$3"
    echo "ok   the ZIP's steps"
    exit 0
fi

zip=$(zip_make build/x86) || fail "cpack --preset x86 did not make a checked ZIP"
echo "ZIP: $zip ($(du -k "$zip" | cut -f1) KiB), $(cat "$zip.sha256" | cut -c1-16)... in $(basename "$zip").sha256"
dir=$(zip_unpack "$zip" "$work/Tangle Demo") || fail "cannot unpack $zip"
# What the ZIP holds is what the build ships (tangle_ship, in the facts its
# configure wrote, with the tree's tools), no more, no less; and that is
# what the README promises a user, in the paragraph that says what the ZIP
# holds ("this README" is README.md).
. build/x86/tree-facts.sh || fail "cannot read build/x86/tree-facts.sh"
shipped=$(printf '%s\n' "${tree_package[@]}" | LC_ALL=C sort)
held=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$held" = "$shipped" ] || fail "the ZIP holds $(echo $held), the build ships $(echo $shipped)"
promised=$(awk '/^`cpack --preset x86`/ { on = 1 } on { print } /its SHA-256/ { exit }' README.md |
    grep -o '`[^`]*`' | tr -d '`' | grep -E '^[A-Za-z0-9_/-]+\.[A-Za-z]+$' | grep -vE '\.zip$|^build/' |
    { cat; echo README.md; } | LC_ALL=C sort -u)
[ "$promised" = "$shipped" ] ||
    fail "the README says the ZIP holds $(echo $promised); the build ships $(echo $shipped)"
for binary in "${tree_shipped[@]}"; do
    grep -qxF "$binary" <<<"$shipped" || fail "the ZIP lacks the shipped binary $binary"
done
echo "ok   the ZIP holds what the README promises: $(echo $shipped)"
# The binaries as shipped keep the hardening that the build gave them.
scripts/checks/check-pe.py --facts build/x86/tree-facts.json hardening --headers-only "$dir" "$tree_objdump" "$tree_strip" ||
    fail "the ZIP's binaries lack a hardening flag of their headers"

# A C caller, built only from what the ZIP holds.
cat >"$work/caller.c" <<'EOF'
#include <tangler.h>
int main(void) {
    TanglerText t = 0;
    int32_t sd = 0;
    return SCRAMBLE(&t, &sd) == 0 && UNSCRAMBLE(&t, &sd) == 0 ? 0 : 1;
}
EOF
"$tree_cc" -o "$work/caller.exe" "$work/caller.c" -I"$dir/include" -L"$dir/lib" -ltangler ||
    fail "a C caller does not link against the ZIP's header and import library"
imports=$(scripts/checks/check-pe.py imports-of "$work/caller.exe") || fail "cannot read the C caller's imports"
for name in SCRAMBLE UNSCRAMBLE; do
    grep -qx "tangler.dll!$name" <<<"$imports" || fail "the C caller does not import $name by its plain name from TANGLER.DLL"
done
echo "ok   a C caller links with the ZIP's import library and imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL"

run_build=build/$(bash scripts/setup/can-run-32bit.sh --arch)
route=$(bash scripts/setup/can-run-32bit.sh --route)
if [ "$route" = wow64-root ]; then
    # The 32-bit ZIP's own binaries, under Wine's WoW64 mode in the root,
    # unpacked where the root sees them (its /tmp is its own).
    run_build=build/x86
    rm -rf build/zip-check
    mkdir -p build/zip-check
    dir=$(zip_unpack "$zip" "$PWD/build/zip-check/Tangle Demo") || fail "cannot unpack $zip"
    echo "note: this machine cannot run 32-bit x86 code itself; the user's steps run in the WoW64 root"
    bash scripts/setup/bare-machine.sh --wow64 --here -- bash scripts/checks/check-zip.sh --steps "$run_build" "$dir" || fail "the unpacked ZIP did not pass every step in the WoW64 root (above)"
    rm -rf build/zip-check
    echo "the release ZIP passed"
    exit 0
elif [ "$run_build" = build/x64 ]; then
    echo "note: this machine cannot run 32-bit x86 code; the user's steps run from the 64-bit build's ZIP"
    zip=$(zip_make build/x64) || fail "cpack in build/x64 did not make a checked ZIP"
    dir=$(zip_unpack "$zip" "$work/Tangle Demo 64") || fail "cannot unpack $zip"
fi
user_steps "$run_build" "$dir"
echo "the release ZIP passed"
