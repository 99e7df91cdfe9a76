#!/usr/bin/env bash
# check-binaries.sh OBJDUMP BIN_DIR WINDRES
# Checks what the 32-bit build ships, from the PE headers alone:
#  - TANGLER.DLL is a 32-bit DLL exporting exactly SCRAMBLE and UNSCRAMBLE;
#  - the program imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL by name,
#    and of the OLE string functions only those it calls (every other
#    import is judged by check-imports.sh against the reviewed list);
#  - each declares the oldest Windows it runs on: Windows XP (5.1) for the
#    program and the library, Vista (6.0) for tangler-check;
#  - the program is a GUI program with its one manifest.
# A binary that is missing, or a tool that fails, fails the check.
set -u
objdump=$1
bin=$2
windres=$3
. "$(dirname "${BASH_SOURCE[0]}")/pass-fail.sh"
. "$(dirname "${BASH_SOURCE[0]}")/imports.sh"

for name in tangledemo.exe TANGLER.DLL tangler-check.exe; do
    [ -f "$bin/$name" ] || check "$name is built" 1 "no $bin/$name"
done
if [ "$fail" -gt 0 ]; then
    checks_done
    exit 1
fi

# headers FILE: objdump's private headers of FILE, or a FAIL naming objdump.
headers() {
    "$objdump" -p "$1" 2>&1 || { echo "objdump -p $1 failed" >&2; return 1; }
}
format_of() {
    local out
    out=$("$objdump" -f "$1" 2>&1) || { echo "objdump -f failed: $out"; return 1; }
    sed -n 's/.*file format //p' <<<"$out"
}

dll="$bin/TANGLER.DLL"
fmt=$(format_of "$dll")
check "TANGLER.DLL is a 32-bit PE" "$([ "$fmt" = pei-i386 ]; echo $?)" "format is '$fmt'"
if dump=$(headers "$dll"); then
    exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -oE '[A-Za-z_@0-9]+$' | grep -v Table | sort | tr '\n' ' ')
    check "TANGLER.DLL exports exactly SCRAMBLE and UNSCRAMBLE" "$([ "$exports" = "SCRAMBLE UNSCRAMBLE " ]; echo $?)" "exports: '$exports'"
else
    check "TANGLER.DLL's exports can be read" 1 "$objdump -p failed: $dump"
fi

exe="$bin/tangledemo.exe"
if imports=$(imports_of "$objdump" "$exe" 2>&1); then
    names=$(sed -n 's/^tangler\.dll!//p' <<<"$imports" | tr '\n' ' ')
    check "tangledemo.exe imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL by name" \
        "$([ "$names" = "SCRAMBLE UNSCRAMBLE " ]; echo $?)" "imports from TANGLER.DLL: '$names'"
    # The linker keeps an import whose caller it drops when both sit in one
    # object file: the program imports only the OLE string functions it calls.
    ole=$(sed -n 's/^oleaut32\.dll!//p' <<<"$imports" | tr '\n' ' ')
    check "tangledemo.exe imports from OLEAUT32.DLL only the functions it calls" \
        "$([ "$ole" = "SysAllocStringByteLen SysAllocStringLen SysFreeString " ]; echo $?)" "imports from OLEAUT32.DLL: '$ole'"
else
    check "tangledemo.exe's imports can be read" 1 "$imports"
fi

# The loader refuses a binary whose subsystem version is newer than the
# running Windows; the linkers' defaults differ (GNU ld 4.0, LLD 6.0).
for pair in tangledemo.exe=5.1 TANGLER.DLL=5.1 tangler-check.exe=6.0; do
    f="$bin/${pair%=*}" want=${pair#*=}
    got=$(headers "$f" | awk '/^MajorSubsystemVersion/{a=$2} /^MinorSubsystemVersion/{b=$2} END{print a "." b}')
    check "${pair%=*} declares Windows $want as its oldest" "$([ "$got" = "$want" ]; echo $?)" "subsystem version '$got'"
done

sub=$(headers "$exe" | awk '/^Subsystem/{print $2}')
check "tangledemo.exe is a GUI-subsystem program" "$([ "$sub" = 00000002 ]; echo $?)" "subsystem '$sub'"
fmt=$(format_of "$exe")
check "tangledemo.exe is a 32-bit PE" "$([ "$fmt" = pei-i386 ]; echo $?)" "format is '$fmt'"
# The resources as an .rc script: one manifest, id 1, US English.
if rc=$("$windres" -i "$exe" -O rc 2>&1); then
    rc=$(tr -d '\n' <<<"$rc" | sed 's/"  *"//g')
    ok=1
    [ "$(grep -o 'RT_MANIFEST' <<<"$rc" | wc -l)" = 1 ] &&
        grep -q 'LANGUAGE 9, 11 24 /\* RT_MANIFEST' <<<"$rc" &&
        grep -q 'assemblyIdentity name=""tangledemo.exe"" processorArchitecture=""x86"" version=""0.0.0.0"" type=""win32""' <<<"$rc" &&
        grep -q 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0"" processorArchitecture=""x86"" publicKeyToken=""6595b64144ccf1df"" language=""\*""' <<<"$rc" &&
        ! grep -qE 'requestedExecutionLevel|compatibility|dpiAware' <<<"$rc" && ok=0
    check "tangledemo.exe carries its one manifest (id 1, language 1033, common controls 6)" "$ok" "resources: ${rc:0:300}"
else
    check "tangledemo.exe's resources can be read" 1 "$windres -i failed: ${rc:0:300}"
fi

checks_done
