#!/usr/bin/env bash
# check-format.sh: lists the C and C++ files whose layout differs from
# .clang-format (the release's clang-format: 14 on Debian 12, 19 on 13; the
# full run checks on both) and exits 1 if there are any,
# or if clang-format or git cannot look.
# To apply it: clang-format -i $(git ls-files '*.c' '*.cpp' '*.h')
set -u
cd "$(dirname "$0")/../.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "check-format: $clang_format is not installed" >&2
    exit 2
fi
# git lists the files of a checkout (not the ignored ones); a tree without
# its own .git (a source archive) is listed by hand, build/ left out.
if [ -e .git ]; then
    files=$(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h') || { echo "check-format: git cannot list the files" >&2; exit 2; }
else
    files=$(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort) ||
        { echo "check-format: find cannot list the files" >&2; exit 2; }
fi
mapfile -t files < <(while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done <<<"$files")
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C or C++ files found" >&2; exit 2; }
# One clang-format for all: it names each file that differs in a
# "file:line:column: error:" line, and fails on any of them.
out=$("$clang_format" --dry-run -Werror "${files[@]}" 2>&1)
code=$?
bad=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$out" | cut -d: -f1 | sort -u)
if [ $code -ne 0 ] || [ -n "$bad" ]; then
    if [ -z "$bad" ]; then
        echo "check-format: $clang_format failed: $out" >&2
        exit 2
    fi
    echo "check-format: $(wc -l <<<"$bad") file(s) differ from .clang-format:"
    sed 's/^/  /' <<<"$bad"
    echo "apply it with: clang-format -i \$(git ls-files '*.c' '*.cpp' '*.h')"
    exit 1
fi
echo "check-format: all ${#files[@]} C and C++ files follow .clang-format"
