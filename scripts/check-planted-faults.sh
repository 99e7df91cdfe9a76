#!/usr/bin/env bash
# check-planted-faults.sh TEST_BUILD_DIR OBJDUMP
# The checks of the binaries and of the checkout, each on a planted fault (a
# tool that fails, a binary that is missing, a flag dropped, a stamp off, a
# misspelt Windows version), where it must fail and name the fault. (On
# what the build made they run as tests of their own, and must pass; the
# two that have no test of their own are run on it here too.) TEST_BUILD_DIR
# is the tree with the test programs, OBJDUMP its objdump; the shipped
# binaries are the 32-bit build's, build/x86.
set -u
cd "$(dirname "$0")/.."
. scripts/pass-fail.sh
tests_build=$1
tests_objdump=$2
x86=build/x86
objdump=i686-w64-mingw32-objdump
strip=i686-w64-mingw32-strip
windres=i686-w64-mingw32-windres
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect NAME pass COMMAND... | expect NAME fail PATTERN COMMAND...: runs
# COMMAND; with pass it must exit 0, with fail it must exit non-zero and
# say PATTERN (an extended regular expression).
expect() {
    local name=$1 want=$2 pattern="" out code
    shift 2
    if [ "$want" = fail ]; then
        pattern=$1
        shift
    fi
    out=$("$@" 2>&1)
    code=$?
    if [ "$want" = pass ]; then
        check "$name passes on what the build made" "$code" "exit code $code: $(tail -n 5 <<<"$out")"
    else
        check "$name fails on a planted fault and says '$pattern'" \
            "$([ $code -ne 0 ] && grep -Eq "$pattern" <<<"$out"; echo $?)" "exit code $code: $(tail -n 5 <<<"$out")"
    fi
}

# A folder where the binaries are missing.
mkdir -p "$work/missing"

expect "check-binaries, objdump failing" fail 'false -p .*failed' bash scripts/check-binaries.sh false $x86/bin $windres
expect "check-binaries, windres failing" fail 'false -i failed' bash scripts/check-binaries.sh $objdump $x86/bin false
expect "check-binaries, TANGLER.DLL missing" fail 'TANGLER.DLL is built' \
    bash scripts/check-binaries.sh $objdump "$work/missing" $windres

sed 's/^floor\( *\)XP /floor\1XPP/' scripts/shipped-imports.txt >"$work/misspelt-floor.txt"
expect "check-imports, objdump failing" fail 'false -p .*failed' bash scripts/check-imports.sh false $x86/bin scripts/shipped-imports.txt gcc
expect "check-imports, a misspelt floor" fail 'unknown: XPP' \
    bash scripts/check-imports.sh $objdump $x86/bin "$work/misspelt-floor.txt" gcc
expect "check-imports, TANGLER.DLL missing" fail 'TANGLER.DLL is built' \
    bash scripts/check-imports.sh $objdump "$work/missing" scripts/shipped-imports.txt gcc

expect "check-hardening, strip failing" fail 'false failed' bash scripts/check-hardening.sh $objdump false $x86/bin
expect "check-hardening, objdump failing" fail 'disassembled' bash scripts/check-hardening.sh false $strip $x86/bin
expect "check-hardening, TANGLER.DLL missing" fail 'TANGLER.DLL is built' \
    bash scripts/check-hardening.sh $objdump $strip "$work/missing"

# One source of the program compiled without the canary.
python3 - "$x86/compile_commands.json" "$work/no-canary.json" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    if e["file"].endswith("core/byte_string.cpp") and "-fstack-protector-strong" in e.get("command", ""):
        e["command"] = e["command"].replace("-fstack-protector-strong", "")
        break
json.dump(entries, open(sys.argv[2], "w"))
PY
expect "check-compile-flags, a source without the canary" fail 'byte_string.cpp: -fstack-protector-strong' \
    python3 scripts/check-compile-flags.py $x86 "$work/no-canary.json"

mkdir -p "$work/empty"
expect "check-test-imports, no test programs" fail 'found 0' bash scripts/check-test-imports.sh "$tests_objdump" "$work/empty"
expect "check-test-imports, objdump failing" fail 'false -p .*failed' bash scripts/check-test-imports.sh false "$tests_build/bin"

epoch=$(cat $x86/source-date-epoch)
expect "check-stamps" pass python3 scripts/check-stamps.py "$epoch" $x86/bin/tangledemo.exe $x86/bin/TANGLER.DLL
expect "check-stamps, a stamp that is not SOURCE_DATE_EPOCH" fail 'not '"$((epoch + 1))" \
    python3 scripts/check-stamps.py "$((epoch + 1))" $x86/bin/TANGLER.DLL

mkdir -p "$work/fake-git"
printf '#!/bin/sh\necho "fatal: planted failure" >&2\nexit 128\n' >"$work/fake-git/git"
chmod +x "$work/fake-git/git"
expect "checkout-state" pass bash scripts/checkout-state.sh
expect "checkout-state, git failing" fail 'git status failed' env PATH="$work/fake-git:$PATH" bash scripts/checkout-state.sh

checks_done
