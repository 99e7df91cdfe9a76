#!/usr/bin/env bash
# check-fork-watch.sh: the emulation's watch for forked copies that
# qemu-i386 deadlocked (scripts/lib/emulation.sh) ends such a copy, says so,
# and leaves the rest alone. A fixture plays the emulator's processes: a
# program run under a made-up emulator's name (its argv[0]) forks a copy
# that waits on a lock no thread will release, as the emulator's does, and
# a copy that only sleeps; the program itself waits for both. The stuck
# copy takes a name with spaces and a parenthesis, as a Windows program's
# file may have: the watch reads /proc/PID/stat after that name. A process
# of such a name that spends CPU must be seen doing so.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/common.sh"
. "$here/../lib/emulation.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tangledemo-fork-watch.XXXXXX")
qemu=$work/qemu-i386
name='x) 1 2 3 4 5 6'
fixture="" watcher="" busy=""
cleanup() {
    [ -z "$busy" ] || { kill -KILL "$busy" 2>/dev/null; wait "$busy" 2>/dev/null; }
    [ -z "$watcher" ] || { kill -TERM "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; }
    [ -z "$fixture" ] || { pkill -KILL -P "$fixture" 2>/dev/null; kill -KILL "$fixture" 2>/dev/null; wait "$fixture" 2>/dev/null; }
    rm -rf "$work"
}
at_exit cleanup
fail_lead="FAIL fork watch:"

# The program prints the two copies' pids, then waits for them.
exec 3< <(NAME=$name exec -a "$qemu" /usr/bin/python3 -c '
import os, sys, threading, time
lock = threading.Lock()
lock.acquire()
stuck = os.fork()
if stuck == 0:
    with open("/proc/self/comm", "w") as comm:
        comm.write(os.environ["NAME"])
    lock.acquire()
    os._exit(0)
sleeping = os.fork()
if sleeping == 0:
    time.sleep(600)
    os._exit(0)
print(stuck, sleeping, flush=True)
os.wait()
os.wait()
')
fixture=$!
read -r -t 60 stuck sleeping <&3 || fail "the fixture did not start"
[ "$(tr '\0' '\n' </proc/"$stuck"/cmdline | head -n 1)" = "$qemu" ] || fail "the fixture's argv[0] is not the emulator's name"

# Each wait below ends on the event it waits for; its bound (60 s) is a
# hang.
waiting() { [ $((SECONDS - since)) -lt 60 ]; }
found=""
since=$SECONDS
while waiting; do
    found=$(emulation_forks_stuck "$qemu") || fail "it cannot tell which processes wait on a futex (above)"
    [ "$found" = "$stuck" ] && break
    sleep 0.1
done
[ "$found" = "$stuck" ] || fail "it found '$found' as stuck; the stuck copy is $stuck (the sleeping one $sleeping, the program $fixture)"

log=$work/stuck.log
emulation_watch_forks "$qemu" 2 "$log" 2>"$work/stderr" &
watcher=$!
since=$SECONDS
while waiting; do
    [ -e "/proc/$stuck" ] || break
    sleep 0.1
done
[ -e "/proc/$stuck" ] && fail "the stuck copy $stuck was not ended within 60 s"
# Its end was said when it was ended: the line may trail the process's end.
since=$SECONDS
while waiting; do
    grep -q "deadlocked in process $stuck," "$log" 2>/dev/null && break
    sleep 0.1
done
grep -q "deadlocked in process $stuck," "$log" || fail "the log does not name the copy it ended"
grep -q "deadlocked in process $stuck," "$work/stderr" || fail "standard error does not name the copy it ended"
[ -e "/proc/$sleeping" ] || fail "the sleeping copy $sleeping was ended too"
kill -0 "$fixture" 2>/dev/null || fail "the program that forked was ended too"
[ "$(wc -l <"$log")" -eq 1 ] || fail "the log has other lines: $(cat "$log")"
echo "fork watch: ended the deadlocked copy $stuck alone, and said so:"
cat "$log"

NAME=$name bash -c 'printf "%s" "$NAME" >/proc/$$/comm && while :; do :; done' &
busy=$!
since=$SECONDS
while waiting; do
    [ "$(cat "/proc/$busy/comm" 2>/dev/null)" = "$name" ] && break
    sleep 0.1
done
[ "$(cat "/proc/$busy/comm" 2>/dev/null)" = "$name" ] || fail "the busy process did not take its name"
first=$(emulation_progress "$busy") || fail "it cannot read the progress of process $busy"
since=$SECONDS
while waiting; do
    now=$(emulation_progress "$busy") || fail "it cannot read the progress of process $busy"
    [ "$now" != "$first" ] && break
    sleep 0.1
done
[ "${now% *}" = "${first% *}" ] || fail "the start time of process $busy changed, from ${first% *} to ${now% *}: it reads the wrong field"
[ "${now#* }" -gt "${first#* }" ] || fail "a process named '$name' spent CPU for 60 s, and the watch saw none (its CPU time read ${first#* } and then ${now#* })"
echo "fork watch: a process named '$name' is seen spending CPU (${first#* } ticks, then ${now#* })"
