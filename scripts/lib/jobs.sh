# The long steps of test.sh and run.sh, each in a session (and so a process
# group) of its own, ended with everything they started when the script
# ends, however it ends: a failure, Ctrl+C, or a TERM sent to the script
# alone. Sourced; defines functions only. The script's own traps call
# jobs_end (an EXIT trap, and INT and TERM traps that exit).
#
# A step in the foreground would keep a TERM's trap from running until the
# step ended (bash runs no trap while it waits for a foreground command),
# and would leave the step running: each runs in the background and is
# waited for, which a trap interrupts at once.

jobs_running=()

# job_background LOG COMMAND...: COMMAND (a program, not a function) in the
# background, its output in LOG; the job's pid in $job_pid.
job_background() {
    local log=$1
    shift
    # A child of a script without job control is no group leader, so
    # setsid makes the new session in that same process: $! leads it.
    setsid "$@" >"$log" 2>&1 </dev/null &
    job_pid=$!
    jobs_running+=("$job_pid")
}

# job_wait PID: waits for the job PID, and returns its exit code.
job_wait() {
    local code=0 pid kept=()
    wait "$1" || code=$?
    # Ended: its process group is not ours to end any more (its id may be
    # taken again).
    for pid in "${jobs_running[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    jobs_running=("${kept[@]}")
    return $code
}

# job_start COMMAND...: COMMAND (a program) in the background, with this
# script's output; the job's pid in $job_pid.
job_start() {
    setsid "$@" </dev/null &
    job_pid=$!
    jobs_running+=("$job_pid")
}

# job_run COMMAND...: COMMAND (a program) as a step in the foreground would
# run it, with this script's output, but in a session of its own, and
# waited for; returns its exit code.
job_run() {
    job_start "$@"
    job_wait "$job_pid"
}

# jobs_end: ends every job that runs, with all it started, and waits for
# each.
jobs_end() {
    local pid
    for pid in "${jobs_running[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
    for pid in "${jobs_running[@]}"; do wait "$pid" 2>/dev/null || true; done
    jobs_running=()
}
