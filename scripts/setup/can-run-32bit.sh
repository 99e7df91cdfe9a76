#!/usr/bin/env bash
# Exit 0 when this machine's kernel runs 32-bit x86 Linux programs itself,
# which Wine's 32-bit side is. Some virtual machines' kernels refuse them (the
# exec fails with "Exec format error"); there the scripts take another route
# (--route, below).
#
# Only the kernel's own loader counts: an enabled binfmt_misc entry that
# hands 32-bit x86 ELF files to an interpreter (qemu-i386, as Debian's
# qemu-user-binfmt registers it) makes Wine's 32-bit side start, but
# emulated and many times slower, so this answers no while such an entry
# matches Wine's 32-bit loader.
#
# A Wine in WoW64 mode (harness/wine-parts.sh) has no 32-bit Linux side: its
# 64-bit loader runs 32-bit Windows code itself, so the answer is yes
# wherever that loader runs. (Whether a kernel that refuses 32-bit Linux
# programs still lets a 64-bit process run 32-bit code has not been seen
# here: every machine that had such a Wine also ran 32-bit programs.)
#
# TANGLE_NATIVE_32BIT=no makes it answer no all the same, so that the
# routes of a machine that cannot (--route) can be tried on one that can.
#
# can-run-32bit.sh --why says why not (or that it can).
#
# can-run-32bit.sh --route says how run.sh and the quick test run show and
# test the 32-bit build here: native (this machine runs it), wow64-root
# (it cannot, but runs as root: the 32-bit build runs under Wine's WoW64
# mode in a root of Debian unstable, scripts/setup/bare-machine.sh --wow64,
# made once, about 2 GB), or x64 (neither: the 64-bit build stands in).
# TANGLE_WOW64_ROOT=no rules the root out.
# can-run-32bit.sh --arch prints the architecture whose build the scripts
# run and test here (run.sh, test.sh, the checks, the benchmark): x86 where
# the answer is yes, x64 where it is no. Every script asks it, so that all
# choose alike.
. "$(dirname "$0")/../../harness/wine-parts.sh"

binfmt=/proc/sys/fs/binfmt_misc
# hex BYTES FILE OFFSET: BYTES bytes of FILE from OFFSET as lowercase hex.
hex() { od -An -v -tx1 -j "$3" -N "$1" "$2" | tr -d ' \n'; }

# intercepted FILE: exit 0 when an enabled magic entry matches FILE.
intercepted() {
    [ -f "$binfmt/status" ] && [ "$(cat "$binfmt/status")" = enabled ] || return 1
    local entry magic mask offset head i b m x
    for entry in "$binfmt"/*; do
        case ${entry##*/} in status|register) continue ;; esac
        [ "$(head -n 1 "$entry" 2>/dev/null)" = enabled ] || continue
        magic=$(sed -n 's/^magic //p' "$entry")
        [ -n "$magic" ] || continue
        mask=$(sed -n 's/^mask //p' "$entry")
        offset=$(sed -n 's/^offset //p' "$entry")
        head=$(hex $((${#magic} / 2)) "$1" "${offset:-0}")
        [ ${#head} -eq ${#magic} ] || continue
        for ((i = 0; i < ${#magic}; i += 2)); do
            b=$((16#${head:i:2}))
            m=255
            [ -z "$mask" ] || m=$((16#${mask:i:2}))
            x=$((16#${magic:i:2}))
            [ $((b & m)) -eq $((x & m)) ] || continue 2
        done
        return 0
    done
    return 1
}

# runs_32bit: the answer; when it is no, the reason in why.
why=""
runs_32bit() {
    [ "${TANGLE_NATIVE_32BIT:-}" != no ] || { why="TANGLE_NATIVE_32BIT=no says to take the route of a machine that cannot"; return 1; }
    wine_parts || { why=$wine_why; return 1; }
    case $wine_mode in
        classic)
            ! intercepted "$wine_loader32" || { why="a binfmt_misc entry hands Wine's 32-bit loader $wine_loader32 to an emulator"; return 1; }
            "$wine_loader32" --version >/dev/null 2>&1 ||
                { why="this machine's kernel does not run Wine's 32-bit loader $wine_loader32 (a 32-bit Linux program)"; return 1; } ;;
        wow64)
            "$wine_loader64" --version >/dev/null 2>&1 || { why="Wine's loader $wine_loader64 does not run"; return 1; } ;;
        *) why="this machine's Wine ($wine_version) has no 32-bit side"; return 1 ;;
    esac
}

case ${1:-} in
    "") runs_32bit ;;
    --arch) if runs_32bit; then echo x86; else echo x64; fi ;;
    --why) if runs_32bit; then echo "it can (Wine in $wine_mode mode)"; else echo "$why"; fi ;;
    --route)
        if runs_32bit; then
            echo native
        elif [ "${TANGLE_WOW64_ROOT:-}" != no ] && [ "$(id -u)" -eq 0 ]; then
            echo wow64-root
        else
            echo x64
        fi ;;
    *) echo "usage: can-run-32bit.sh [--arch | --why | --route]" >&2; exit 2 ;;
esac
