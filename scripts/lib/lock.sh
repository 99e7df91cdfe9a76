# Locks that scripts take with flock(1) on a descriptor of their own, waited
# for within a bound. Sourced (harness/wine.sh, scripts/setup/bare-machine.sh).
#
# The kernel keeps a flock lock for as long as a descriptor of the open
# file that took it stays open, in whichever process holds that descriptor:
# a program started while the lock is held inherits it and, should it
# outlive the script, holds the lock for ever. Callers therefore start
# every program with the descriptor closed (N>&-), and a wait that runs out
# says who holds the lock.

# lock_wait WHO FD FILE BOUND: takes the lock on FILE, open as the caller's
# descriptor FD, within BOUND seconds. Past the bound it fails, saying on
# stderr (each line led by WHO) which processes hold the lock.
lock_wait() {
    local who=$1 fd=$2 file=$3 bound=$4
    flock -w "$bound" "$fd" && return 0
    echo "$who: $file was still locked after $bound s (by a maker still at work, or by a process that inherited its descriptor); $(lock_holders "$file")" >&2
    return 1
}

# lock_holders FILE: which processes hold the flock lock on FILE, each by id
# and command line, as one text. /proc/locks names the process that took a
# lock, which for flock(1) is the flock command, ended at once; the lock is
# held by every process with a descriptor of that open file, whose
# /proc/PID/fdinfo/N lists it ("lock:"). A waiter's own descriptor lists
# none.
lock_holders() {
    local path pattern link pid n=0 text=""
    path=$(readlink -f "$1") || { echo "$1 cannot be read"; return; }
    # find's -lname takes a pattern: the path's own pattern characters are
    # escaped.
    pattern=$(printf '%s' "$path" | sed 's/[][*?\\]/\\&/g')
    while read -r link; do
        [ -n "$link" ] || continue
        grep -q '^lock:.*FLOCK' "${link/\/fd\//\/fdinfo\/}" 2>/dev/null || continue
        pid=${link#/proc/}
        pid=${pid%%/*}
        text+="${text:+; }pid $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        n=$((n + 1))
    done < <(find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "$pattern" 2>/dev/null)
    if [ $n -eq 0 ]; then
        echo "no process that this user can see holds it (/proc/locks: $(lock_table_lines "$path"))"
    else
        echo "held by $text"
    fi
}

# lock_table_lines PATH: the lines of /proc/locks for the file PATH, by its
# device and inode ("MAJOR:MINOR:INODE", the numbers in hex but the inode).
lock_table_lines() {
    local id
    id=$(stat -c '%Hd %Ld %i' "$1" 2>/dev/null | awk '{ printf "%02x:%02x:%s", $1, $2, $3 }')
    [ -n "$id" ] || { echo "unreadable"; return; }
    { grep -F " $id " /proc/locks || true; } | tr '\n' ';'
}
