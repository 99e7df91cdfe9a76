#!/usr/bin/env bash
# check-test-imports.sh OBJDUMP BIN_DIR
# Every program and DLL the build makes besides the shipped ones (the test
# programs, the test doubles, the driver, the benchmark programs) imports
# only the DLLs of scripts/test-program-dlls.txt: the runtime is linked in,
# so a test runs on any Windows as the program does. Finding none fails.
set -u
objdump=$1
bin=$2
here=$(dirname "${BASH_SOURCE[0]}")
. "$here/pass-fail.sh"
. "$here/imports.sh"
allowed=$(grep -v '^#' "$here/test-program-dlls.txt" | grep .)

found=0
while IFS= read -r -d '' f; do
    case ${f#"$bin"/} in tangledemo.exe | TANGLER.DLL | tangler-check.exe) continue ;; esac
    found=$((found + 1))
    name=${f#"$bin"/}
    if ! lines=$(imports_of "$objdump" "$f" 2>&1); then
        check "$name's imports can be read" 1 "$lines"
        continue
    fi
    dlls=$(import_dlls <<<"$lines")
    other=$(LC_ALL=C comm -23 <(echo "$dlls") <(LC_ALL=C sort <<<"$allowed") | tr '\n' ' ')
    [ -z "$other" ] || check "$name imports only the allowed DLLs" 1 "also imports: $other"
done < <(find "$bin" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
check "every one of the $found test programs and doubles in $bin imports only the allowed DLLs" \
    "$([ "$found" -gt 0 ] && [ "$fail" -eq 0 ]; echo $?)" "found $found binaries"
checks_done
