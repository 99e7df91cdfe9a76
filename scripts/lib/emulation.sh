# Wine's 32-bit side through qemu-i386, on a machine whose kernel refuses
# 32-bit x86 programs, for one run: the 32-bit smoke's
# (scripts/checks/smoke-32bit.sh) or the 32-bit tree's tests
# (scripts/setup/emulate-32bit.sh). Sourced; defines functions and variables
# only.
#
# A run mirrors Wine's installed tree in a folder of its own, as links, but
# for copies of its two loaders and two ntdll.so (Wine finds its own
# folders, and the loader for new processes, from where those are). The
# copy of the 32-bit loader is marked in the padding of its ELF header
# (bytes 9 to 15 of e_ident, which loaders ignore) with the run's own id,
# and a binfmt_misc entry of the run's own, "tangledemo-i386-PID-ID", hands
# files with that mark, and only those, to qemu-i386. Wine's installed
# loader, every other 32-bit program on the machine and the runs beside
# this one are left as they were.
#
# The entry's interpreter is a link to qemu-i386 in the run's folder,
# beside the loader copies, so that the entry names the run it belongs to.
# A run removes its own entry when it ends; one that was killed first
# leaves it, and the entry counts as left over once the loader copy beside
# its interpreter is gone (the run's temporary folder removed): every run
# removes those at its start, and no other entry.

# The oldest qemu-i386 under which an emulated Wine process starts in
# about a second. Debian 12's own, 7.2, spends about 45 s of CPU on each
# start, walking its page table for every one of Wine's many mmap calls:
# hours for the tests. Debian 13's own, and bookworm-backports', are 10.0
# (scripts/setup/install-deps.sh full installs it where the 32-bit tests run
# emulated).
emulation_qemu_floor=10.0
emulation_binfmt=/proc/sys/fs/binfmt_misc
emulation_entry=""
emulation_why=""

# emulation_qemu: sets emulation_qemu_path to qemu-i386 when it is
# installed and not older than the floor; else returns 1 with the reason in
# emulation_why.
emulation_qemu() {
    local version
    emulation_qemu_path=$(command -v qemu-i386) || {
        emulation_why="qemu-i386 is not installed (Debian package qemu-user: scripts/setup/install-deps.sh full installs it)"
        return 1
    }
    version=$("$emulation_qemu_path" --version 2>/dev/null | sed -n '1s/^qemu-i386 version \([0-9][0-9.]*\).*/\1/p')
    if [ -z "$version" ]; then
        emulation_why="$emulation_qemu_path --version does not say which version it is"
        return 1
    fi
    if [ "$(printf '%s\n' "$emulation_qemu_floor" "$version" | sort -V | head -n 1)" != "$emulation_qemu_floor" ]; then
        emulation_why="$emulation_qemu_path is version $version, older than $emulation_qemu_floor: each emulated Wine process would take about 45 s of CPU to start (under 10.0 less than a second), hours for the tests. scripts/setup/install-deps.sh full installs a newer qemu-user (from the release, else from its backports)"
        return 1
    fi
}

# emulation_clear_leftovers: removes the entries of runs killed before
# their clean-up (the loader copy beside the entry's interpreter is gone).
emulation_clear_leftovers() {
    local entry interpreter
    for entry in "$emulation_binfmt"/tangledemo-i386-*; do
        [ -e "$entry" ] || continue
        interpreter=$(sed -n 's/^interpreter //p' "$entry" 2>/dev/null)
        [ -n "$interpreter" ] || continue
        [ ! -e "$(dirname "$interpreter")/usr/lib/wine/wine" ] || continue
        # Another run may be removing it at the same moment.
        if echo -1 >"$entry" 2>/dev/null; then
            echo "binfmt_misc entry ${entry##*/}, left by a run that was killed, removed"
        fi
    done
}

# emulation_mirror ROOT MARK: Wine's installed tree under ROOT/usr as links,
# but for copies of both loaders and both ntdll.so, the 32-bit loader's
# e_ident padding (bytes 9 to 15) overwritten with the 7 bytes MARK (as
# printf's \x escapes).
emulation_mirror() {
    local root=$1 mark=$2 arch lib d f
    mkdir -p "$root/usr/lib/wine" "$root/usr/share" || return 1
    ln -s /usr/share/wine "$root/usr/share/wine" || return 1
    for arch in i386 x86_64; do
        lib=/usr/lib/$arch-linux-gnu/wine
        mkdir -p "$root$lib/$arch-unix" || return 1
        for d in "$lib"/*-windows; do ln -s "$d" "$root$d" || return 1; done
        for f in "$lib/$arch-unix"/*; do ln -s "$f" "$root$f" || return 1; done
        rm "$root$lib/$arch-unix/ntdll.so" &&
            cp "$lib/$arch-unix/ntdll.so" "$root$lib/$arch-unix/ntdll.so" || return 1
    done
    cp /usr/lib/wine/wine /usr/lib/wine/wine64 "$root/usr/lib/wine/" || return 1
    printf "$mark" | dd of="$root/usr/lib/wine/wine" bs=1 seek=9 conv=notrunc status=none
}

# emulation_start DIR: mirrors Wine in DIR (an empty folder of the caller's,
# which it removes after emulation_stop), registers the run's entry, and
# exports TANGLE_WINE_LOADERS (the loader copies, for harness/wine.sh) and
# TANGLE_EMULATED=1 (a 32-bit tree's programs run emulated). Returns 1, with
# the reason in emulation_why, when it cannot: not root, no binfmt_misc, no
# qemu-i386 or one too old, a refused entry.
emulation_start() {
    local dir=$1 id mark magic mask i name variable
    emulation_qemu || return 1
    if [ "$(id -u)" -ne 0 ]; then
        emulation_why="registering a binfmt_misc entry needs root"
        return 1
    fi
    if [ ! -e "$emulation_binfmt/register" ]; then
        # Left mounted at the end: a run beside this one may use it.
        mount -t binfmt_misc binfmt_misc "$emulation_binfmt" 2>/dev/null || {
            emulation_why="binfmt_misc cannot be mounted on $emulation_binfmt"
            return 1
        }
    fi
    emulation_clear_leftovers

    # The run's mark: six random bytes, then 0x54, the byte the first
    # version of this mark had alone.
    id=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    [ ${#id} -eq 12 ] || { emulation_why="cannot read random bytes for the run's mark"; return 1; }
    mark=""
    for ((i = 0; i < 12; i += 2)); do mark+="\\x${id:i:2}"; done
    mark+='\x54'
    emulation_mirror "$dir" "$mark" || { emulation_why="cannot mirror Wine's tree in $dir"; return 1; }
    ln -s "$emulation_qemu_path" "$dir/qemu-i386" || { emulation_why="cannot link qemu-i386 into $dir"; return 1; }

    name=tangledemo-i386-$$-$id
    magic="\\x7fELF\\x01\\x01\\x01\\x00\\x00$mark\\x02\\x00\\x03\\x00"
    mask='\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    # F: the kernel opens qemu-i386 now, so it is found in any mount
    # namespace the 32-bit processes start in.
    printf '%s' ":$name:M::$magic:$mask:$dir/qemu-i386:F" >"$emulation_binfmt/register" 2>/dev/null || {
        emulation_why="the kernel refused the binfmt_misc entry $name"
        return 1
    }
    emulation_entry=$name
    echo "binfmt_misc entry $name registered: $emulation_qemu_path runs the marked copy of Wine's 32-bit loader in $dir"
    # What a caller set for qemu-i386 (it reads QEMU_* from the environment
    # of every process it starts, and Wine passes its environment on) would
    # make these runs differ from everyone else's.
    for variable in $(compgen -e); do
        case $variable in QEMU_*) unset "$variable" ;; esac
    done
    export TANGLE_WINE_LOADERS=$dir/usr/lib/wine
    export TANGLE_EMULATED=1
}

# emulation_stop: removes the run's entry (any number of times).
emulation_stop() {
    [ -n "$emulation_entry" ] || return 0
    if echo -1 >"$emulation_binfmt/$emulation_entry"; then
        echo "binfmt_misc entry $emulation_entry removed"
    fi
    emulation_entry=""
}

# qemu-i386 can deadlock in a process that an emulated program forks: a
# lock of the emulator's own, held by another thread at the moment of the
# fork, stays held in the copy, where that thread does not exist, and the
# copy waits on it for ever, before it reaches the exec it was made for.
# Wine forks so for every process it starts, and the process that started
# it waits in CreateProcess for as long. Such a copy has the command line
# of the process it was forked from (exec replaces it), and its threads
# all wait on a futex, with no CPU spent.

# emulation_futex_calls: the numbers of the system calls in which a thread
# waits on a futex, on this machine's kernel (futex, futex_waitv). A
# thread blocked in a system call shows its number first in
# /proc/PID/task/TID/syscall: that is the kernel's interface, the same on
# every version. Where it sleeps inside the kernel (wchan) is not: that
# function has been futex_wait_queue_me, futex_wait_queue, futex_wait and
# __futex_wait. Returns 1 on a machine whose numbers it does not know.
emulation_futex_calls() {
    case $(uname -m) in
        x86_64) echo "202 449" ;;
        *) return 1 ;;
    esac
}

# emulation_forks_stuck QEMU: the pids of the processes that QEMU (their
# argv[0]) runs which have the command line of another of them and whose
# every thread is blocked in a futex wait. Returns 1, saying why on
# standard error, when it cannot tell: the system calls' numbers unknown,
# or a thread's system call unreadable.
emulation_forks_stuck() {
    local qemu=$1 p q t command waiting calls call
    local -A run=()
    calls=" $(emulation_futex_calls) " || {
        echo "emulation: cannot tell which threads wait on a futex: the futex system calls' numbers on $(uname -m) are not known here" >&2
        return 1
    }
    for p in /proc/[0-9]*; do
        command=$(tr '\0' '\n' 2>/dev/null <"$p/cmdline") || continue
        [ "${command%%$'\n'*}" = "$qemu" ] && run[${p#/proc/}]=$command
    done
    for p in "${!run[@]}"; do
        for q in "${!run[@]}"; do
            [ "$p" != "$q" ] && [ "${run[$p]}" = "${run[$q]}" ] || continue
            waiting=yes
            for t in /proc/"$p"/task/*; do
                # "running", or -1 outside a system call, is no wait.
                if ! read -r call _ 2>/dev/null <"$t/syscall"; then
                    # A thread that ended meanwhile waits on nothing.
                    [ ! -e "$t" ] || {
                        echo "emulation: cannot read $t/syscall (reading it needs the right to trace the process)" >&2
                        return 1
                    }
                    call=""
                fi
                [[ -n $call && $calls == *" $call "* ]] || waiting=no
            done
            [ $waiting = yes ] && echo "$p"
            break
        done
    done
}

# emulation_progress PID: the process's start time and the CPU it has
# spent (fields 22, and 14 plus 15, of /proc/PID/stat). The fields are
# counted after the command's name, the second field, which may hold
# spaces and parentheses of its own (Wine names a process after its
# program's file).
emulation_progress() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ -n "$stat" ] || return 1
    read -r -a fields <<<"${stat##*) }"
    # Now the third field is the first.
    echo "${fields[19]} $((fields[11] + fields[12]))"
}

# emulation_watch_forks QEMU SECONDS [LOG]: every 5 s, ends (KILL) each
# process of emulation_forks_stuck that has been so, with the same start
# and no CPU spent, for SECONDS or more, and says so on standard error and
# in LOG. Its end ends its sleep too. The process that waited for the copy
# then gets CreateProcess's failure instead of waiting to its bound.
emulation_watch_forks() {
    local qemu=$1 bound=$2 log=${3:-} p now found stat nap="" line
    local -A since=() state=()
    trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
    while :; do
        now=$SECONDS
        local -A stuck=()
        found=$(emulation_forks_stuck "$qemu") || {
            echo "emulation: the watch for deadlocked forks stops, as it cannot look (above): a copy that qemu-i386 deadlocks now holds its test to the test's bound" >&2
            exit 0
        }
        for p in $found; do
            stat=$(emulation_progress "$p") || continue
            stuck[$p]=1
            if [ "${state[$p]:-}" != "$stat" ]; then
                state[$p]=$stat
                since[$p]=$now
            elif [ $((now - since[$p])) -ge "$bound" ]; then
                line="emulation: qemu-i386 deadlocked in process $p, forked by an emulated program and stuck before its exec for $((now - since[$p])) s (every thread waiting on a futex): ended, so that the program that waited for it goes on. Its command line: $(tr '\0\n' '  ' 2>/dev/null <"/proc/$p/cmdline")"
                kill -KILL "$p" 2>/dev/null && {
                    echo "$line" >&2
                    [ -z "$log" ] || echo "$line" >>"$log"
                }
            fi
        done
        for p in "${!state[@]}"; do
            [ -n "${stuck[$p]:-}" ] || unset "state[$p]" "since[$p]"
        done
        unset stuck
        sleep 5 &
        nap=$!
        wait $nap
        nap=""
    done
}
