#!/usr/bin/env bash
# check-prefix-leftovers.sh: once harness/wine.sh has stopped a prefix's
# wineserver, none of the prefix's Wine processes is left, and nothing that
# it started holds the lock of a prefix template.
#
# A fixture plays the boot of a template: its "wine64" (the loader that
# TANGLE_WINE_LOADERS names) answers wineboot by writing a registry and
# starting two sleepers that outlive the server, as a program of the boot
# that was starting when the server was stopped does:
#   - a copy of sleep named as Wine's programs are (wine-leftover), with the
#     prefix in its environment: wine.sh must end it and say so;
#   - a plain sleep that dropped WINEPREFIX, which wine.sh cannot know as
#     the prefix's: only the closed descriptor keeps it from holding the
#     lock, so the next start must go on at once.
# The real wineserver serves the prefix. Then a session's stop, with a
# Wine-named sleeper and a script's process in the prefix (only the first
# is Wine's), and a template lock held by another process: the wait for it
# ends at its bound and names the holder.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
wine_sh=$top/harness/wine.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tangledemo-prefix-leftovers.XXXXXX")
fixture=$work/loaders
build=$work/tree/build
template=$work/tree/wine-template-win64
started=() session=no
cleanup() {
    local p
    # Nothing of the end is news: bash would name each sleeper it killed.
    exec 2>/dev/null
    [ $session = no ] || TANGLE_WINE_LOADERS=$fixture bash "$wine_sh" stop "$build" >/dev/null 2>&1
    # Only what still runs this check's sleepers: an id that was ended may
    # name another process by now.
    for p in "${started[@]}" $(cat "$fixture"/*.pid 2>/dev/null); do
        running "$p" && grep -qzx infinity "/proc/$p/cmdline" 2>/dev/null && kill -KILL "$p" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
. "$top/scripts/lib/common.sh"
at_exit cleanup
fail_lead="FAIL prefix leftovers:"

mkdir -p "$fixture/names" "$build" "$(dirname "$build")/build2"
echo win64 >"$build/wine-arch"
echo win64 >"$(dirname "$build")/build2/wine-arch"
# Copies of sleep under the names of Wine's programs.
for name in wine-leftover names/wine64-preloader names/wineserver64; do
    cp "$(command -v sleep)" "$fixture/$name" || fail "cannot copy sleep"
done
cat >"$fixture/wine64" <<'EOF'
#!/usr/bin/env bash
[ "$*" = "wineboot -i" ] || { echo "fixture: only wineboot -i is played, not: $*" >&2; exit 2; }
dir=$(dirname "$0")
"$dir/wine-leftover" infinity </dev/null >/dev/null 2>&1 &
echo $! >"$dir/boot-leftover.pid"
env -u WINEPREFIX sleep infinity </dev/null >/dev/null 2>&1 &
echo $! >"$dir/boot-escaped.pid"
printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n' >"$WINEPREFIX/system.reg"
printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n' >"$WINEPREFIX/user.reg"
EOF
chmod +x "$fixture/wine64"
export TANGLE_WINE_LOADERS=$fixture TANGLE_PRIVATE_DISPLAY=1

# wine_sh LOG ARGS...: harness/wine.sh ARGS, its stderr into LOG. Each call
# ends on its own within seconds; two minutes means a hang.
wine_sh() {
    local log=$1 rc=0
    shift
    timeout 120 bash "$wine_sh" "$@" 2>"$log" >/dev/null || rc=$?
    [ $rc -ne 124 ] || fail "harness/wine.sh $* had not ended after two minutes: $(cat "$log")"
    return $rc
}

# ---- The template's boot leaves two sleepers.
wine_sh "$work/template.err" template "$build" || fail "the template was not made: $(cat "$work/template.err")"
leftover=$(cat "$fixture/boot-leftover.pid") escaped=$(cat "$fixture/boot-escaped.pid")
[ -f "$template/system.reg" ] || fail "no template in $template"
running "$leftover" && fail "the boot's Wine process $leftover is still running after the template was made"
grep -q "pid $leftover (.*wine-leftover infinity ).* was still running after its server stopped: ended" "$work/template.err" ||
    fail "stderr does not name the boot's Wine process $leftover that it ended: $(cat "$work/template.err")"
running "$escaped" || fail "the boot's other sleeper $escaped did not outlive the server: the fixture shows nothing"
# The next start that needs the template goes on at once, with the sleeper
# still running.
TANGLE_LOCK_BOUND=10 wine_sh "$work/next.err" template "$(dirname "$build")/build2" ||
    fail "the next start did not go on while a program of the boot ran: $(cat "$work/next.err")"

# ---- A session's stop ends the prefix's Wine processes, and only those:
# one of each name that Wine's programs have, not a
# script's process, nor a Wine one of another prefix.
session=yes
wine_sh "$work/start.err" start "$build" || fail "the session did not start: $(cat "$work/start.err")"
prefix=$build/wineprefix
# Not this shell's children, as a session's programs are not.
orphan() { WINEPREFIX=$1 sh -c '"$@" </dev/null >/dev/null 2>&1 & echo $!' sh "${@:2}"; }
wine_ones=()
for name in "$fixture"/names/*; do
    wine_ones+=("$(orphan "$prefix" "$name" infinity)")
done
script_process=$(orphan "$prefix" sleep infinity)
other_prefix=$(orphan "$prefix-other" "$fixture/wine-leftover" infinity)
started+=("${wine_ones[@]}" "$script_process" "$other_prefix")
wine_sh "$work/stop.err" stop "$build" || fail "the session's stop failed: $(cat "$work/stop.err")"
session=no
for p in "${wine_ones[@]}"; do
    running "$p" && fail "the session's Wine process $p ($(tr '\0' ' ' <"/proc/$p/cmdline")) is still running after stop"
    grep -q "pid $p (.*/names/[a-z0-9-]* infinity ).* was still running after its server stopped: ended" "$work/stop.err" ||
        fail "stop's stderr does not name the Wine process $p that it ended: $(cat "$work/stop.err")"
done
running "$script_process" || fail "stop ended $script_process, a process of a script (sleep) with WINEPREFIX set, not Wine's"
running "$other_prefix" || fail "stop ended $other_prefix, a Wine process of another prefix ($prefix-other)"

# ---- A template lock held by another process: the wait ends at its bound
# and names the holder.
(exec 8>"$template.lock" && flock 8 && exec sleep infinity) </dev/null >/dev/null 2>&1 &
holder=$!
started+=("$holder")
for _ in $(seq 600); do
    grep -q "^lock:" /proc/"$holder"/fdinfo/* 2>/dev/null && break
    sleep 0.1
done
grep -q "^lock:" /proc/"$holder"/fdinfo/* 2>/dev/null || fail "the fixture's holder $holder took no lock within a minute"
rm -rf "$template"
TANGLE_LOCK_BOUND=1 wine_sh "$work/held.err" template "$build" && fail "the template was made while another process held its lock"
grep -q "wine-template-win64.lock was still locked after 1 s (.*); held by pid $holder: sleep infinity" "$work/held.err" ||
    fail "the failed wait does not name the holder $holder: $(cat "$work/held.err")"
echo "prefix leftovers: the boot's and the session's Wine processes ended and named, a script's and another prefix's left, the next start free, a held lock named"
