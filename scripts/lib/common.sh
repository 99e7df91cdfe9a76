# What every script of scripts/ needs: one way to fail, one way to clean up
# what it started, and whether a process it started still runs. Sourced
# (harness/wine.sh too); defines functions only.
#
# fail TEXT...: says TEXT on stderr, led by $fail_lead ("FAIL" unless the
# script sets it), then runs $fail_more (the name of a function of the
# script's own that says more, when it is set), and ends the script with
# $fail_status (1 unless set).
fail() {
    echo "${fail_lead:-FAIL} $*" >&2
    [ -z "${fail_more:-}" ] || "$fail_more" >&2
    exit "${fail_status:-1}"
}

# running PID: the process runs. One that ended but is not yet reaped (a
# zombie) does not: kill -0 still finds it, and a process that is init's
# child by now may be reaped seconds later.
running() {
    kill -0 "$1" 2>/dev/null || return 1
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # The state follows the name, which may hold spaces and parentheses.
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# at_exit FUNCTION: FUNCTION cleans up what the script started, once, as the
# script ends, however it ends: its own exit, a failure, an interrupt or a
# TERM. bash runs no EXIT trap when a signal that it does not trap ends it,
# so both are trapped, and end the script with the usual codes (130, 143).
# Each long step should run in the background and be waited for: bash runs
# no trap while it waits for a command in the foreground.
at_exit() {
    trap "$1" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
