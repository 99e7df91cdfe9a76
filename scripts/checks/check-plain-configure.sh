#!/usr/bin/env bash
# check-plain-configure.sh: a configure without the presets, as a user's,
# reports the project's warnings without stopping the build; the presets
# (and so CI) make them errors.
#
# A file with a deliberate warning is compiled with the very command that
# each configure gives a product source (compile_commands.json): the plain
# configure's must build it and print the warning, the x86 preset's must
# refuse it. Needs build/x86 configured.
set -u
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
. scripts/lib/common.sh
at_exit 'rm -rf "$work"'

cat >"$work/probe.cpp" <<'PROBE'
int TangleWarningProbe() {
    int unused = 0;
    return 0;
}
PROBE

# compile BUILD_DIR: compiles the probe as BUILD_DIR compiles
# core/byte_string.cpp; its output goes to $work/out.
compile() {
    local db=$1/compile_commands.json cmd dir
    [ -f "$db" ] || fail "$db is missing"
    cmd=$(awk -v f="$(pwd)/core/byte_string.cpp" \
        '/"directory":/ {d=$0} /"command":/ {c=$0} /"file":/ && index($0, "\"" f "\"") {print d; print c; exit}' "$db")
    dir=$(sed -n '1s/.*"directory": "\(.*\)",*$/\1/p' <<<"$cmd")
    cmd=$(sed -n '2s/.*"command": "\(.*\)",*$/\1/p' <<<"$cmd" | sed 's/\\"/"/g')
    [ -n "$cmd" ] || fail "$db has no command for core/byte_string.cpp"
    # The source may be quoted (a path with spaces); the object is relative.
    cmd=$(sed -E "s# -o [^ ]+ -c (\"[^\"]*\"|[^ ]+)\$# -o $work/probe.obj -c $work/probe.cpp#" <<<"$cmd")
    grep -q -- "-c $work/probe.cpp\$" <<<"$cmd" || fail "cannot read the compile command of core/byte_string.cpp: $cmd"
    (cd "$dir" && eval "$cmd") >"$work/out" 2>&1
}

rm -rf build/plain
cmake -S . -B build/plain --toolchain cmake/mingw-i686.cmake -DTANGLE_BUILD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || fail "a plain configure failed"
compile build/plain || fail "a configure without the presets makes warnings errors: $(cat "$work/out")"
grep -q 'Wunused-variable' "$work/out" || fail "a configure without the presets does not report the project's warnings"
compile build/x86 && fail "the x86 preset does not make warnings errors"
grep -q 'Werror=unused-variable' "$work/out" || fail "the x86 preset refused the probe for another reason: $(cat "$work/out")"
echo "ok   a plain configure reports warnings and goes on; the x86 preset makes them errors"
