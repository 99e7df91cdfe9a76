#!/usr/bin/env bash
# check-format.sh: lists the C and C++ files whose layout differs from
# .clang-format (Debian 12's clang-format 14) and exits 1 if there are any.
# To apply it: clang-format -i $(git ls-files '*.c' '*.cpp' '*.h')
set -u
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "check-format: $clang_format is not installed" >&2
    exit 2
fi
bad=()
while IFS= read -r f; do
    "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
if [ ${#bad[@]} -gt 0 ]; then
    echo "check-format: ${#bad[@]} file(s) differ from .clang-format:"
    printf '  %s\n' "${bad[@]}"
    echo "apply it with: clang-format -i \$(git ls-files '*.c' '*.cpp' '*.h')"
    exit 1
fi
echo "check-format: every C and C++ file follows .clang-format"
