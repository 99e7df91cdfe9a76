#!/usr/bin/env bash
# check-binaries.sh OBJDUMP BIN_DIR [WINDRES]
# Checks what the 32-bit build ships, from the PE headers alone:
#  - TANGLER.DLL is a 32-bit DLL exporting exactly SCRAMBLE and UNSCRAMBLE;
#  - every binary imports only system DLLs (the runtime is linked in), and
#    the program imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL by name;
#  - each declares the oldest Windows it runs on: Windows XP (5.1) for the
#    program and the library, Vista (6.0) for tangler-check.
set -u
objdump=$1
bin=$2
windres=${3:-}
. "$(dirname "${BASH_SOURCE[0]}")/pass-fail.sh"
. "$(dirname "${BASH_SOURCE[0]}")/system-dlls.sh"

imports_of() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

check_imports() {   # check_imports FILE [EXTRA-ALLOWED-DLL]
    local f=$1 extra=${2:-} bad
    bad=$(imports_of "$f" | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls" | grep -vx "${extra:-^$}" || true)
    check "$(basename "$f") imports only system DLLs${extra:+ and $extra}" "$([ -z "$bad" ]; echo $?)" "also imports: $bad"
}

dll="$bin/TANGLER.DLL"
fmt=$("$objdump" -f "$dll" 2>/dev/null | sed -n 's/.*file format //p')
check "TANGLER.DLL is a 32-bit PE" "$([ "$fmt" = pei-i386 ]; echo $?)" "format is '$fmt'"
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -oE '[A-Za-z_@0-9]+$' | grep -v Table | sort | tr '\n' ' ')
check "TANGLER.DLL exports exactly SCRAMBLE and UNSCRAMBLE" "$([ "$exports" = "SCRAMBLE UNSCRAMBLE " ]; echo $?)" "exports: $exports"
check_imports "$dll"

for exe in "$bin"/tangledemo.exe "$bin"/core_tests.exe; do
    [ -f "$exe" ] || continue
    name=$(basename "$exe")
    check_imports "$exe" tangler.dll
    # The import table lists the DLL, then its functions by hint and name.
    names=$("$objdump" -p "$exe" | awk '/DLL Name:/{dll=tolower($3)} dll=="tangler.dll" && /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Z]+/{print $NF}' | sort | tr '\n' ' ')
    check "$name imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL by name" "$([ "$names" = "SCRAMBLE UNSCRAMBLE " ]; echo $?)" "imports from TANGLER.DLL: '$names'"
done

# The program imports only what it calls: of the OLE string functions, the
# two allocators and the free (the linker keeps an import whose caller it
# drops when both sit in one object file).
exe="$bin/tangledemo.exe"
if [ -f "$exe" ]; then
    ole=$("$objdump" -p "$exe" | awk '/DLL Name:/{dll=tolower($3)} dll=="oleaut32.dll" && /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z]+/{print $NF}' | sort | tr '\n' ' ')
    check "tangledemo.exe imports from OLEAUT32.DLL only the functions it calls" "$([ "$ole" = "SysAllocStringByteLen SysAllocStringLen SysFreeString " ]; echo $?)" "imports from OLEAUT32.DLL: '$ole'"
fi

# The checker loads whatever DLL it is given; it must not import one itself.
[ -f "$bin/tangler-check.exe" ] && check_imports "$bin/tangler-check.exe"

# The loader refuses a binary whose subsystem version is newer than the
# running Windows; the linkers' defaults differ (GNU ld 4.0, LLD 6.0).
subsystem_version() { "$objdump" -p "$1" | awk '/^MajorSubsystemVersion/{a=$2} /^MinorSubsystemVersion/{b=$2} END{print a "." b}'; }
for pair in tangledemo.exe=5.1 TANGLER.DLL=5.1 tangler-check.exe=6.0; do
    f="$bin/${pair%=*}" want=${pair#*=}
    [ -f "$f" ] || continue
    got=$(subsystem_version "$f")
    check "${pair%=*} declares Windows $want as its oldest" "$([ "$got" = "$want" ]; echo $?)" "subsystem version $got"
done

exe="$bin/tangledemo.exe"
if [ -f "$exe" ]; then
    sub=$("$objdump" -p "$exe" | awk '/^Subsystem/{print $2}')
    check "tangledemo.exe is a GUI-subsystem program" "$([ "$sub" = 00000002 ]; echo $?)" "subsystem $sub"
    fmt=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
    check "tangledemo.exe is a 32-bit PE" "$([ "$fmt" = pei-i386 ]; echo $?)" "format is '$fmt'"
    if [ -n "$windres" ]; then
        # The resources as an .rc script: one manifest, id 1, US English.
        rc=$("$windres" -i "$exe" -O rc 2>/dev/null | tr -d '\n' | sed 's/"  *"//g')
        ok=1
        [ "$(grep -o 'RT_MANIFEST' <<<"$rc" | wc -l)" = 1 ] &&
            grep -q 'LANGUAGE 9, 11 24 /\* RT_MANIFEST' <<<"$rc" &&
            grep -q 'assemblyIdentity name=""tangledemo.exe"" processorArchitecture=""x86"" version=""0.0.0.0"" type=""win32""' <<<"$rc" &&
            grep -q 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0"" processorArchitecture=""x86"" publicKeyToken=""6595b64144ccf1df"" language=""\*""' <<<"$rc" &&
            ! grep -qE 'requestedExecutionLevel|compatibility|dpiAware' <<<"$rc" && ok=0
        check "tangledemo.exe carries its one manifest (id 1, language 1033, common controls 6)" "$ok" "resources: ${rc:0:300}"
    fi
fi

checks_done
