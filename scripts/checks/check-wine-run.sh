#!/usr/bin/env bash
# check-wine-run.sh: harness/wine.sh run, on a fixture loader, tells Wine's
# own crash from the program's. Wine's Linux process ended by SIGSEGV
# (which no crash of a Windows program does: Wine ends those with the
# exception's code) runs the program once more, and says so, within what
# is left of the run's hang bound; a second one fails the run, and so does
# one with too little of the bound left; a program's crash code, or a
# failure, is never run again.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/common.sh"
fail_lead="FAIL wine.sh run:"
work=$(mktemp -d "${TMPDIR:-/tmp}/tangledemo-wine-run.XXXXXX")
cleanup() { rm -rf "$work"; }
at_exit cleanup
mkdir -p "$work/loaders" "$work/build"
echo win64 >"$work/build/wine-arch"
# The fixture's loader: "crash N CODE" counts its runs in the file N, and
# ends by SIGSEGV on each run listed in CODE ("1", "1 2"), else prints its
# run and exits 0 (after SECONDS, its fourth argument, when it ends so);
# "exit CODE" exits with CODE.
cat >"$work/loaders/wine64" <<'FIXTURE'
#!/usr/bin/env bash
case $1 in
    crash)
        n=$(($(cat "$2" 2>/dev/null || echo 0) + 1))
        echo $n >"$2"
        echo "run $n"
        case " $3 " in *" $n "*) sleep "${4:-0}"; kill -SEGV $$ ;; esac
        exit 0 ;;
    exit) echo "exiting $2"; exit "$2" ;;
esac
FIXTURE
chmod +x "$work/loaders/wine64"
export TANGLE_WINE_LOADERS=$work/loaders

# name | hang bound | arguments | exit code | runs | a line the output must hold
cases=(
    "SIGSEGV once||crash $work/once 1|0|2|runs once more$"
    "SIGSEGV once, bounded|60|crash $work/bounded 1 1|0|2|runs once more, within the 5[0-9] s left of its bound"
    "SIGSEGV once, the bound nearly spent|12|crash $work/spent 1 4|139|1|too little of the 12 s bound left"
    "SIGSEGV twice||crash $work/twice '1 2'|139|2|runs once more"
    "a crash code||exit 5|5|1|exiting 5"
    "a failure||exit 1|1|1|exiting 1"
    "a pass||crash $work/pass none|0|1|run 1"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name bound args want_rc want_runs want_line <<<"$row"
    eval "set -- $args"
    rc=0
    out=$(TANGLE_RUN_BOUND=$bound timeout 60 bash "$here/../../harness/wine.sh" run "$work/build" "$@" 2>&1) || rc=$?
    [ "$rc" = "$want_rc" ] || fail "$name: exit code $rc, not $want_rc: $out"
    runs=$(grep -c '^run [0-9]*$\|^exiting ' <<<"$out")
    [ "$runs" = "$want_runs" ] || fail "$name: the program ran $runs times, not $want_runs: $out"
    grep -q -- "$want_line" <<<"$out" || fail "$name: no line that matches '$want_line': $out"
done
echo "wine.sh run: ${#cases[@]} ends told apart (Wine's SIGSEGV run once more, once, within the bound; a program's crash code and failure not)"
