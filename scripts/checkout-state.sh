#!/usr/bin/env bash
# checkout-state.sh: what the checkout holds now, as text that changes
# whenever a file does: git's status of every changed, added or untracked
# file (not the ignored ones) with a hash of its contents, so that a second
# change to a file that was already changed shows too. Fails, naming git,
# when git cannot read the checkout: a check that compares two empty states
# would pass on anything.
set -u
cd "$(dirname "$0")/.."
status=$(mktemp)
trap 'rm -f "$status"' EXIT
if ! git status --porcelain=v1 -z --untracked-files=all >"$status" 2>"$status.err"; then
    echo "checkout-state: git status failed: $(cat "$status.err")" >&2
    rm -f "$status.err"
    exit 1
fi
rm -f "$status.err"
# Each entry is "XY path", or "XY new\0old" for a rename.
while IFS= read -r -d '' entry; do
    path=${entry:3}
    case ${entry:0:1} in R | C) IFS= read -r -d '' _ ;; esac
    if [ -f "$path" ]; then
        hash=$(sha256sum <"$path" | cut -c1-16) || { echo "checkout-state: cannot read $path" >&2; exit 1; }
    else
        hash=-
    fi
    printf '%s %s %s\n' "${entry:0:2}" "$hash" "$path"
done <"$status"
head=$(git rev-parse HEAD 2>&1) || { echo "checkout-state: git rev-parse HEAD failed: $head" >&2; exit 1; }
echo "HEAD $head"
