#!/usr/bin/env bash
# check-imports.sh OBJDUMP BIN_DIR LIST COMPILER
# Compares what the shipped 32-bit binaries import (DLL!function) with the
# reviewed list (scripts/shipped-imports.txt) for the build of COMPILER
# (gcc or clang), and fails
#  - on an import that is not listed for this build: a new import is a
#    reviewed change;
#  - on a listed import that this build no longer has: the list says what
#    each binary imports, no more;
#  - on a listed function that needs a newer Windows than the binary's
#    floor (XP for the program and the library, Vista for tangler-check).
set -u
export LC_ALL=C   # one sort order for comm
objdump=$1
bin=$2
list=$3
compiler=$4
. "$(dirname "${BASH_SOURCE[0]}")/pass-fail.sh"
. "$(dirname "${BASH_SOURCE[0]}")/imports.sh"

binaries=(tangledemo.exe TANGLER.DLL tangler-check.exe)

# Windows versions in order; "own" (TANGLER.DLL) needs none. Any other
# name is a fault of the list, which the check below names.
rank() {
    case $1 in
        own) echo 0 ;; 2000) echo 50 ;; XP) echo 51 ;; Vista) echo 60 ;; 7) echo 61 ;; 8) echo 62 ;; 8.1) echo 63 ;; 10) echo 100 ;;
        *) return 1 ;;
    esac
}

# listed COLUMN: what the list says binary number COLUMN (0, 1, 2) imports
# in this compiler's build, as "function needs" lines.
listed() {
    awk -v col="$1" -v cc="$compiler" '
        /^#/ || NF == 0 || $1 == "floor" { next }
        { mark = $(3 + col); if (mark == "x" || mark == cc) print $1, $2 }' "$list" | sort -u
}
floor_of() { awk -v col="$1" '$1 == "floor" { print $(2 + col) }' "$list"; }

case $compiler in gcc | clang) ;; *) echo "usage: $0 OBJDUMP BIN_DIR LIST gcc|clang" >&2; exit 2 ;; esac
bad_lines=$(awk '!/^#/ && NF > 0 && $1 != "floor" && (NF < 5 || ($6 != "" && $6 !~ /^#/))' "$list")
check "$(basename "$list") has a function, its Windows and three import marks on every line" \
    "$([ -z "$bad_lines" ]; echo $?)" "$bad_lines"
unknown=$(awk '!/^#/ && NF > 0 { if ($1 == "floor") print $2, $3, $4; else print $2 }' "$list" | tr ' ' '\n' |
    sort -u | while read -r name; do rank "$name" >/dev/null || echo -n "$name "; done)
check "$(basename "$list") names only known Windows versions (own 2000 XP Vista 7 8 8.1 10)" \
    "$([ -z "$unknown" ]; echo $?)" "unknown: $unknown"

for i in "${!binaries[@]}"; do
    name=${binaries[$i]}
    file="$bin/$name"
    if [ ! -f "$file" ]; then
        check "$name is built" 1 "no $file"
        continue
    fi
    floor=$(floor_of "$i")
    if ! actual=$(imports_of "$objdump" "$file" 2>&1); then
        check "$name's imports can be read" 1 "$actual"
        continue
    fi
    expected=$(listed "$i" | cut -d' ' -f1)

    unlisted=$(comm -23 <(echo "$actual") <(echo "$expected") | tr '\n' ' ')
    check "$name ($compiler) imports only listed functions" "$([ -z "$unlisted" ]; echo $?)" \
        "not in $(basename "$list") for this build: $unlisted"
    gone=$(comm -13 <(echo "$actual") <(echo "$expected") | tr '\n' ' ')
    check "$name ($compiler) imports every function listed for it" "$([ -z "$gone" ]; echo $?)" \
        "listed, but not imported by this build: $gone"

    too_new=$(listed "$i" | while read -r function needs; do
        needs_rank=$(rank "$needs") && floor_rank=$(rank "$floor") && [ "$needs_rank" -le "$floor_rank" ] ||
            echo -n "$function (Windows $needs) "
    done)
    check "$name: every listed function is in Windows $floor, its floor" "$([ -z "$too_new" ]; echo $?)" \
        "needs a newer Windows: $too_new"
done

checks_done
