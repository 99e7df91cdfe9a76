#!/usr/bin/env bash
# check-hardening.sh [--headers-only] OBJDUMP STRIP BIN_DIR
# Reads back from the shipped binaries (tangledemo.exe, TANGLER.DLL,
# tangler-check.exe) what docs/SECURITY.md says the build gives them, and
# fails when one is missing:
#  - the PE header, read from a copy stripped as the release ZIP's are:
#    ASLR (DYNAMIC_BASE, with relocations), DEP (NX_COMPAT), no section
#    both writable and executable or writable and shared, an import table
#    that cannot be executed; on 64-bit also HIGH_ENTROPY_VA, large
#    addresses and an image base above 4 GiB; the programs
#    TERMINAL_SERVER_AWARE;
#  - the code, read from the binary with its symbols: stack canaries
#    checked (and _FORTIFY_SOURCE's size checks where the code has calls
#    to check); on 32-bit, NO_SEH, and no code that registers an SEH
#    handler, which NO_SEH would make Windows refuse.
# --headers-only reads the headers alone: for binaries already stripped, as
# the release ZIP's are. Which sources are compiled with the canary and
# fortify flags is checked from the build itself (check-compile-flags.py).
# A binary that is missing, or a tool that fails, fails the check.
set -u
headers_only=no
if [ "${1:-}" = --headers-only ]; then
    headers_only=yes
    shift
fi
objdump=$1
strip=$2
bin=$3
. "$(dirname "${BASH_SOURCE[0]}")/pass-fail.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The PE format's flag values (IMAGE_FILE_*, IMAGE_DLLCHARACTERISTICS_*,
# IMAGE_SCN_*).
RELOCS_STRIPPED=0x0001 LARGE_ADDRESS_AWARE=0x0020
HIGH_ENTROPY_VA=0x0020 DYNAMIC_BASE=0x0040 NX_COMPAT=0x0100 NO_SEH=0x0400 TERMINAL_SERVER_AWARE=0x8000
SCN_SHARED=0x10000000 SCN_EXECUTE=0x20000000 SCN_WRITE=0x80000000

# Little-endian fields of FILE at byte OFFSET.
u16() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
has() { [ $(($1 & $2)) -ne 0 ]; }   # has VALUE FLAG

# What each binary should show in its code: canaries where a function has
# a local array or an address-taken local (TANGLER.DLL has none), and
# fortified calls where the compiler knows a destination's size.
#            canaries  fortified
expect_code="tangledemo.exe    yes  no
TANGLER.DLL       no   no
tangler-check.exe yes  yes"

while read -r name want_canary want_fortified; do
    file="$bin/$name"
    if [ ! -f "$file" ]; then
        check "$name is built" 1 "no $file"
        continue
    fi

    # --- The header and section table, as shipped (stripped).
    shipped="$tmp/$name"
    if ! out=$("$strip" -o "$shipped" "$file" 2>&1) || [ ! -s "$shipped" ]; then
        check "$name: a stripped copy is made" 1 "$strip failed: $out"
        continue
    fi
    pe=$(u32 "$shipped" 60)              # e_lfanew
    coff=$((pe + 4)) opt=$((pe + 24))
    sections=$(u16 "$shipped" $((coff + 2)))
    characteristics=$(u16 "$shipped" $((coff + 18)))
    dll=$(u16 "$shipped" $((opt + 70)))
    if [ "$(u16 "$shipped" "$opt")" = $((0x20b)) ]; then
        bits=64 dirs=$((opt + 112))
        base=$(($(u32 "$shipped" $((opt + 24))) + ($(u32 "$shipped" $((opt + 28))) << 32)))
    else
        bits=32 dirs=$((opt + 96))
    fi
    import_rva=$(u32 "$shipped" $((dirs + 8)))
    reloc_size=$(u32 "$shipped" $((dirs + 5 * 8 + 4)))
    table=$((opt + $(u16 "$shipped" $((coff + 16)))))
    label="$name ($bits-bit, stripped)"

    check "$label: ASLR, with its relocations" \
        "$(has "$dll" $DYNAMIC_BASE && ! has "$characteristics" $RELOCS_STRIPPED && [ "$reloc_size" -gt 0 ]; echo $?)" \
        "DllCharacteristics $(printf %#x "$dll"), Characteristics $(printf %#x "$characteristics"), relocations $reloc_size bytes"
    check "$label: DEP (NX_COMPAT)" "$(has "$dll" $NX_COMPAT; echo $?)" "DllCharacteristics $(printf %#x "$dll")"
    if [ $bits = 64 ]; then
        check "$label: high-entropy ASLR (HIGH_ENTROPY_VA, large addresses)" \
            "$(has "$dll" $HIGH_ENTROPY_VA && has "$characteristics" $LARGE_ADDRESS_AWARE; echo $?)" \
            "DllCharacteristics $(printf %#x "$dll"), Characteristics $(printf %#x "$characteristics")"
        check "$label: image base above 4 GiB" "$([ "$base" -ge $((1 << 32)) ]; echo $?)" "image base $(printf %#x "$base")"
    else
        check "$label: NO_SEH" "$(has "$dll" $NO_SEH; echo $?)" "DllCharacteristics $(printf %#x "$dll")"
    fi
    case $name in
        *.exe) check "$label: TERMINAL_SERVER_AWARE" "$(has "$dll" $TERMINAL_SERVER_AWARE; echo $?)" \
            "DllCharacteristics $(printf %#x "$dll")" ;;
    esac

    bad_sections=""
    for ((i = 0; i < sections; i++)); do
        at=$((table + 40 * i))
        section=$(dd if="$shipped" bs=1 skip=$at count=8 2>/dev/null | tr -d '\0')
        rva=$(u32 "$shipped" $((at + 12))) size=$(u32 "$shipped" $((at + 8))) flags=$(u32 "$shipped" $((at + 36)))
        if has "$flags" $SCN_WRITE && has "$flags" $SCN_EXECUTE; then bad_sections+=" $section (writable and executable)"; fi
        if has "$flags" $SCN_WRITE && has "$flags" $SCN_SHARED; then bad_sections+=" $section (writable and shared)"; fi
        if [ "$import_rva" -ge "$rva" ] && [ "$import_rva" -lt $((rva + size)) ] && has "$flags" $SCN_EXECUTE; then
            bad_sections+=" $section (executable, holds the imports)"
        fi
    done
    check "$label: no section writable and executable, writable and shared, or executable with the imports" \
        "$([ -z "$bad_sections" ]; echo $?)" "$bad_sections"

    [ $headers_only = no ] || continue
    # --- The code, with its symbols. 32-bit names carry a leading _.
    us=""
    [ $bits = 32 ] && us=_
    if ! code=$("$objdump" -d "$file" 2>&1) || ! grep -q '^[0-9a-f]* <.*>:$' <<<"$code"; then
        check "$name: its code can be disassembled" 1 "$objdump -d gave no functions: ${code:0:300}"
        continue
    fi
    if [ "$want_canary" = yes ]; then
        # Not counting libssp's own __stack_chk_fail_local.
        calls=$(awk -v target="<${us}__stack_chk_fail>" '
            /^[0-9a-f]+ </ { function_name = $2 }
            /\tcall / && index($0, target) && function_name !~ /stack_chk_fail_local/ { n++ }
            END { print n + 0 }' <<<"$code")
        check "$name: stack canaries checked (calls of __stack_chk_fail)" "$([ "$calls" -gt 0 ]; echo $?)" \
            "no function checks a canary: built without -fstack-protector-strong?"
    fi
    if [ "$want_fortified" = yes ]; then
        calls=$(grep -cE "call .*<${us}__[a-z]+_chk>" <<<"$code")
        check "$name: size-checked copies (_FORTIFY_SOURCE)" "$([ "$calls" -gt 0 ]; echo $?)" \
            "no call of a __*_chk function: built without _FORTIFY_SOURCE?"
    fi
    if [ $bits = 32 ]; then
        # A handler goes on the SEH chain through its head, fs:[0]; the
        # runtime reads only fs:[0x18] (the thread's own TEB address).
        seh=$(grep -E '%fs:0x0([^0-9a-fx]|$)' <<<"$code" | head -n 3)
        check "$name: no code registers an SEH handler (fs:[0])" "$([ -z "$seh" ]; echo $?)" "$seh"
    fi
done <<<"$expect_code"

checks_done
