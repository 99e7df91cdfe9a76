# A binary's imports, the one way every check and the benchmark read them.
# Sourced; defines functions only.

# imports_of OBJDUMP FILE: the imports of the PE file FILE as sorted
# "dll!function" lines, the DLL in lower case, a function imported by
# ordinal as "dll!#ordinal". Fails, naming objdump, when objdump fails or
# the file has no import table: a check must never judge an empty list.
imports_of() {
    local objdump=$1 file=$2 dump lines
    if [ ! -f "$file" ]; then
        echo "imports_of: no file $file" >&2
        return 1
    fi
    if ! dump=$("$objdump" -p "$file" 2>&1); then
        echo "imports_of: $objdump -p $file failed: $(head -c 300 <<<"$dump")" >&2
        return 1
    fi
    # The import table as objdump prints it: a "DLL Name:" line, then one
    # line per function (hint and name, or the ordinal alone).
    lines=$(awk '
        /^\tDLL Name:/ { dll = tolower($3); next }
        /^ [0-9a-f]+\t/ || /^The / { dll = "" }
        dll != "" && /^\t[0-9a-f]+\t/ { print dll "!" ($3 != "" && $3 != "<none>" ? $3 : "#" $2) }' <<<"$dump" |
        LC_ALL=C sort -u)
    if [ -z "$lines" ]; then
        echo "imports_of: $objdump found no imports in $file" >&2
        return 1
    fi
    echo "$lines"
}

# import_dlls: the DLLs of imports_of's lines on stdin, one a line.
import_dlls() { cut -d'!' -f1 | LC_ALL=C sort -u; }
