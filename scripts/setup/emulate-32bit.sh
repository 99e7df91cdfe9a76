#!/usr/bin/env bash
# emulate-32bit.sh COMMAND [ARGS...]: runs COMMAND (a program) with Wine's
# 32-bit side emulated through qemu-i386 (scripts/lib/emulation.sh), for as
# long as it runs: a binfmt_misc entry of this run's own hands the run's
# marked copy of Wine's 32-bit loader to qemu-i386, and TANGLE_EMULATED=1
# and TANGLE_WINE_LOADERS tell harness/wine.sh to run a 32-bit tree's
# programs in a 64-bit prefix of their own through that copy (Wine's
# 64-bit loader starts the 32-bit one for 32-bit programs). test.sh runs
# the 32-bit tree's tests so where this machine cannot run 32-bit code:
#
#   bash scripts/setup/emulate-32bit.sh ctest --preset x86-emulated ...
#
# The entry is removed when COMMAND ends, and when this script is
# interrupted or sent a TERM (COMMAND is ended first). While COMMAND runs,
# a watch ends each forked copy that qemu-i386 deadlocked before its exec
# (emulation_watch_forks): stuck 90 s, and named on standard error and, when
# TANGLE_FORK_LOG names a file, in it. Exit codes:
# COMMAND's; 3 when 32-bit code cannot be emulated here (not root, no
# binfmt_misc, no qemu-i386 or one too old), with the reason.
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
. "$(dirname "$0")/../lib/emulation.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tangledemo-emulation.XXXXXX")
child=""
watch=""
cleanup() {
    if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    if [ -n "$watch" ]; then
        kill -TERM "$watch" 2>/dev/null
        wait "$watch" 2>/dev/null
    fi
    emulation_stop
    rm -rf "$work"
}
. "$(dirname "$0")/../lib/common.sh"
at_exit cleanup

emulation_start "$work" || { echo "emulate-32bit.sh: 32-bit code cannot be emulated here: $emulation_why" >&2; exit 3; }
emulation_watch_forks "$work/qemu-i386" 90 "${TANGLE_FORK_LOG:-}" &
watch=$!
# In the background and waited for, so that a signal's trap runs at once.
"$@" &
child=$!
wait $child
code=$?
child=""
exit $code
