#!/usr/bin/env bash
# checkout-state.sh: what the checkout holds now, as text that changes
# whenever a file does, so that a run can be checked to leave it as it
# found it.
#
# In a git checkout of its own (a .git in this folder): git's status of
# every changed, added or untracked file (not the ignored ones) with a hash
# of its contents, so that a second change to a file that was already
# changed shows too. Fails, naming git, when git cannot read the checkout:
# a check that compares two empty states would pass on anything.
#
# In a tree without its own .git (a source archive unpacked, maybe inside
# another repository, whose git would describe that one instead): every
# file outside build/ with a hash of its contents.
set -uo pipefail
cd "$(dirname "$0")/../.."

# without_git: "path hash" for every file and symbolic link outside build/.
without_git() {
    local sums links path
    sums=$(mktemp)
    links=$(mktemp)
    trap 'rm -f "$sums" "$links"' RETURN
    # One sha256sum for all the files (a process or three for each file took
    # seconds, and the run command's check and the planted faults call this
    # several times); a link by where it points.
    find . -path ./build -prune -o -type f -print0 | sort -z | xargs -0 -r sha256sum -- >"$sums" &&
        find . -path ./build -prune -o -type l -print0 | sort -z >"$links" ||
        { echo "checkout-state: cannot list or read the tree's files" >&2; return 1; }
    [ -s "$sums" ] || { echo "checkout-state: no files found in $(pwd)" >&2; return 1; }
    # "<hash>  ./<path>" (a leading \ where sha256sum escaped the name)
    sed -E 's/^(\\?)([0-9a-f]{16})[0-9a-f]{48}  \.\//\1\2 /' "$sums"
    while IFS= read -r -d '' path; do
        printf 'link:%s %s\n' "$(readlink "$path")" "${path#./}"
    done <"$links"
    echo "no git checkout: every file outside build/"
}

if [ ! -e .git ]; then
    without_git
    exit
fi

status=$(mktemp)
trap 'rm -f "$status" "$status.err"' EXIT
if ! git status --porcelain=v1 -z --untracked-files=all >"$status" 2>"$status.err"; then
    echo "checkout-state: git status failed: $(cat "$status.err")" >&2
    exit 1
fi
top=$(git rev-parse --show-toplevel 2>&1) || { echo "checkout-state: git rev-parse failed: $top" >&2; exit 1; }
[ "$(cd "$top" && pwd -P)" = "$(pwd -P)" ] ||
    { echo "checkout-state: git describes $top, not this checkout ($(pwd -P))" >&2; exit 1; }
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
