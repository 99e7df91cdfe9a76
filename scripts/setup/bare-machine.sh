#!/usr/bin/env bash
# scripts/setup/bare-machine.sh [--archive] [--suite NAME] 'COMMAND'
# scripts/setup/bare-machine.sh --wow64 --here 'COMMAND'
# scripts/setup/bare-machine.sh [OPTIONS] -- PROGRAM [ARGS...]
#
# Runs COMMAND as a newcomer's machine or a CI container meets the project:
# in a bare Debian root (mmdebstrap's minbase: no compilers, no git, no
# locale) of this machine's release, or of the release NAME (bookworm for
# Debian 12, trixie for 13), with the project's tree at /src, as root, with
# CI=true and an otherwise empty environment (HOME and PATH). COMMAND runs
# in /src (with --here, in this checkout, bound in at its own path). It
# prints COMMAND's exit code and time, and ends with that exit code (2 when
# the root cannot be set up).
#
#   (no option)   /src is a clone of HEAD, as a newcomer clones it
#   --archive     /src is HEAD's tree without .git, as a source archive unpacks
#   --suite NAME  a root of the Debian release NAME
#   --wow64       a root of Debian unstable with its Wine, which runs 32-bit
#                 Windows programs in WoW64 mode (no 32-bit Linux side, no
#                 i386 packages), and what the tests of a tree built here
#                 need to run there (CMake's ctest, Python, Xvfb); not bare
#   --here        no /src: this checkout is bound into the root at its own
#                 path, and COMMAND runs in it, so that build trees made
#                 here run there as they are (their paths are absolute)
#   -- PROGRAM [ARGS...]
#                 the command is PROGRAM with its ARGS, each as it is (no
#                 shell quoting for the caller to write)
#
# From the checkout, as root:
#   scripts/setup/bare-machine.sh './test.sh'
#   scripts/setup/bare-machine.sh './run.sh && ./test.sh'
#   scripts/setup/bare-machine.sh --archive './test.sh'
#   scripts/setup/bare-machine.sh --suite trixie './test.sh'
#   scripts/setup/bare-machine.sh --wow64 --here 'ctest --preset x86-wow64'
#
# Needs root (mmdebstrap, chroot, mounts). From a git checkout the root
# gets HEAD: changes that are not committed stay behind. From a tree
# without .git (a source archive), it gets the tree's files but build/,
# and --archive is all it can do. Each release's base root is made once,
# from the mirror of this machine's apt sources (a few minutes), and kept
# as a tar file in $TANGLE_BARE_ROOT_CACHE (by default
# /var/cache/tangledemo), NAME-minbase.tar, beside the packages that runs
# in that release's roots downloaded (NAME-apt/: each root's apt starts
# with them, linked into its own archive folder, and what it downloaded is
# linked back at the end; the root stays bare, only downloads are spared,
# and roots of one release run side by side, each apt with its own lock,
# where one shared folder would refuse the second apt its lock). Each run
# unpacks a copy of its own and removes it at the end, once it has ended
# what COMMAND left running in it (by process id: the processes whose root
# is that copy) and unmounted what it mounted there.
set -uo pipefail

archive=no
suite=""
wow64=no
here=no
while [ $# -gt 1 ]; do
    case $1 in
        --archive) archive=yes; shift ;;
        --suite) suite=$2; shift 2 ;;
        --wow64) wow64=yes; shift ;;
        --here) here=yes; shift ;;
        --)
            # A program and its arguments, each kept as it is: the command
            # is them, quoted for the root's shell.
            shift
            printf -v argv '%q ' "$@"
            set -- "${argv% }" ;;
        *) break ;;
    esac
done
if [ $# -ne 1 ] || [ -z "$1" ] || { [ -n "$suite" ] && ! [[ $suite =~ ^[a-z]+$ ]]; } ||
    { [ $wow64 = yes ] && [ -n "$suite" ]; } || { [ $here = yes ] && [ $archive = yes ]; }; then
    echo "usage: scripts/setup/bare-machine.sh [--archive] [--suite NAME] 'COMMAND'" >&2
    echo "       scripts/setup/bare-machine.sh [--wow64] --here 'COMMAND'" >&2
    echo "       scripts/setup/bare-machine.sh [OPTIONS] -- PROGRAM [ARGS...]" >&2
    exit 2
fi
command=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/lib/common.sh"
fail_lead=bare-machine: fail_status=2
[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap, chroot and mounts)"
# The WoW64 root's packages: Wine (unstable's, in WoW64 mode), and what a
# tree's Wine tests and run.sh's show run besides their own programs. Its base's name has the
# list's checksum, so that a new list makes a new base.
wow64_packages=(wine fonts-wine xvfb xauth x11-utils imagemagick cmake python3 procps)
[ $wow64 = no ] || suite=sid
[ -n "$suite" ] || suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "/etc/os-release names no release: say which with --suite"
. "$top/scripts/lib/lock.sh"
head=""
if [ $here = yes ]; then
    :
elif [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$top" ]; then
    head=$(git -C "$top" rev-parse --verify HEAD) || fail "git cannot read HEAD in $top"
    [ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
        echo "note: changes that are not committed stay behind: the root gets HEAD (${head:0:12})" >&2
elif [ $archive = no ]; then
    fail "$top is no git checkout: there is no HEAD to clone (--archive copies its files)"
fi

# ---- The base root, made once.
caches=${TANGLE_BARE_ROOT_CACHE:-/var/cache/tangledemo}
cache=$caches/$suite-minbase.tar
if [ $wow64 = yes ]; then
    cache=$caches/$suite-wow64-$(echo "${wow64_packages[*]}" | md5sum | cut -c1-8).tar
fi
downloads=$caches/$suite-apt
mkdir -p "$caches" "$downloads/partial" || fail "cannot make $caches"
make_base() {
    local mirror
    if ! command -v mmdebstrap >/dev/null; then
        echo "bare-machine: installing mmdebstrap" >&2
        { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap; }; } \
            >/dev/null || fail "cannot install mmdebstrap"
    fi
    mirror=$(grep -h -m1 -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
        head -n 1 | awk '{print $2}')
    [ -n "$mirror" ] || fail "no apt mirror in this machine's sources"
    local extra=()
    # Unstable's lists may be served past their Valid-Until date.
    [ $wow64 = no ] || extra=(--aptopt='Acquire::Check-Valid-Until "false"'
        --include="$(IFS=,; echo "${wow64_packages[*]}")")
    echo "bare-machine: making the base root ${cache##*/} from $mirror (once; a minute or two)" >&2
    # Straight into a tar file, without the packages it installed.
    mmdebstrap --variant=minbase --format=tar "${extra[@]}" "$suite" "$cache.part" "$mirror" >"$cache.log" 2>&1 &&
        mv "$cache.part" "$cache" || { rm -f "$cache.part"; fail "mmdebstrap failed; its log: $cache.log"; }
    rm -f "$cache.log"
}
# One maker at a time; a run that waited finds the tar file made. The maker
# runs with the lock's descriptor closed, and the descriptor is closed once
# the base is there, so that nothing started here holds the lock.
exec 9>"$cache.lock" || fail "cannot open $cache.lock"
# A base takes a few minutes to make: half an hour means a hang.
lock_wait bare-machine 9 "$cache.lock" 1800 || fail "no base root of $suite: its lock was not free within half an hour"
[ -s "$cache" ] || make_base 9>&-
exec 9>&-

# ---- This run's root, and its end.
root=""
mounted=()
# The processes whose root is this run's copy: what COMMAND left running.
leftovers() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
    done
}
end_leftovers() {
    local pids i
    pids=$(leftovers)
    [ -n "$pids" ] || return 0
    echo "bare-machine: ending what COMMAND left running: $(for p in $pids; do
        echo -n "$p ($(cat /proc/$p/comm 2>/dev/null)) "
    done)" >&2
    kill -TERM $pids 2>/dev/null
    for i in $(seq 1 50); do
        [ -n "$(leftovers)" ] || return 0
        sleep 0.1
    done
    pids=$(leftovers)
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    sleep 0.5
}
# keep_downloads: the packages that the root's apt downloaded, linked (or
# copied) into the shared folder, each under a name of its own first and
# renamed, so that a root beside this one sees whole files only.
keep_downloads() {
    local f name
    for f in "$root"/var/cache/apt/archives/*.deb; do
        [ -f "$f" ] || continue
        name=${f##*/}
        [ -e "$downloads/$name" ] && continue
        { ln "$f" "$downloads/.$name.$$" 2>/dev/null || cp "$f" "$downloads/.$name.$$"; } &&
            mv -f "$downloads/.$name.$$" "$downloads/$name" || rm -f "$downloads/.$name.$$"
    done
}
cleanup() {
    local i
    [ -n "$root" ] || return 0
    end_leftovers
    keep_downloads
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
            echo "bare-machine: cannot unmount ${mounted[i]}" >&2
    done
    # Never remove through a mount that is still there: above all not the
    # checkout's bind (--here), which would remove the checkout itself.
    if grep -qF " $root/" /proc/mounts || { [ $here = yes ] && [ "$root$top" -ef "$top" ]; }; then
        echo "bare-machine: something is still mounted under $root; left in place" >&2
        return 0
    fi
    rm -rf --one-file-system "$root"
}
at_exit cleanup

setup_start=$(date +%s)
# Its canonical path: the one /proc/PID/root gives for the processes in it.
root=$(mktemp -d "${TMPDIR:-/tmp}/bare-machine.XXXXXX") && root=$(realpath "$root") ||
    fail "cannot make a folder for the root"
tar -C "$root" -xf "$cache" || fail "cannot unpack $cache"
if [ $here = yes ]; then
    :
elif [ -z "$head" ]; then
    mkdir "$root/src" && tar -C "$top" --exclude=./build -cf - . | tar -C "$root/src" -xf - || fail "cannot copy $top"
elif [ $archive = yes ]; then
    mkdir "$root/src" && git -C "$top" archive "$head" | tar -C "$root/src" -x || fail "git archive failed"
else
    git clone -q "$top" "$root/src" && git -C "$root/src" checkout -q --detach "$head" || fail "git clone failed"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" || fail "cannot give the root this machine's resolv.conf"
# mount_in TYPE SOURCE PATH [OPTIONS...]: mounts SOURCE at $root/PATH, noted
# for the end.
mount_in() {
    local type=$1 source=$2 path=$root/$3
    shift 3
    if [ "$type" = bind ]; then
        mount --bind "$@" "$source" "$path"
    else
        mount -t "$type" "$@" "$source" "$path"
    fi || fail "cannot mount $source at $path"
    mounted+=("$path")
}
mount_in proc proc proc
mount_in sysfs sysfs sys
mount_in bind /dev dev
mount_in devpts devpts dev/pts
mount_in tmpfs tmpfs dev/shm
mkdir -p "$root/var/cache/apt/archives/partial"
# Hard links where the root is on the cache's file system, else copies.
for f in "$downloads"/*.deb; do
    [ -f "$f" ] || continue
    ln "$f" "$root/var/cache/apt/archives/" 2>/dev/null || cp "$f" "$root/var/cache/apt/archives/" ||
        fail "cannot give the root the downloaded $f"
done
workdir=/src
if [ $here = yes ]; then
    workdir=$top
    mkdir -p "$root$top" || fail "cannot make $top in the root"
    mount_in bind "$top" "$top"
fi
release=$(. "$root/etc/os-release" && echo "$PRETTY_NAME")
what=${head:+at ${head:0:12}}
[ $archive = no ] || what="${what:+$what }without .git"
[ $here = no ] || what="bound in"
echo "bare-machine: $release ${cache##*/}, $workdir ${what:-copied from $top}, set up in $(($(date +%s) - setup_start)) s" >&2

start=$(date +%s)
# In the background, so that an interrupt or a TERM ends this script at once
# (and with it, in cleanup, whatever runs in the root).
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI=true \
    /bin/bash -c "cd $(printf %q "$workdir") && $command" </dev/null &
wait $!
rc=$?
echo "bare-machine: '$command' exited $rc after $(($(date +%s) - start)) s"
exit $rc
