#!/usr/bin/env bash
# check-wine-parts.sh: harness/wine-parts.sh finds Wine's loaders, its
# wineserver and its mode behind the commands on PATH, in each way that
# Wine is installed: Debian 12's and 13's (wrapper scripts, the loaders in
# lib/wine, the 32-bit one from wine32), the same without wine32, Debian's
# WoW64 build (unstable's: the 64-bit loader in lib/x86_64-linux-gnu/wine
# with the 32-bit DLLs beside it), upstream's (bin/wine itself, lib/wine
# beside bin), and none at all. The installs are fixtures: the loaders are
# files with ELF headers, the scripts Debian's own, reduced to the paths
# they exec. Then this machine's own Wine: its parts must exist.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/common.sh"
. "$here/../../harness/wine-parts.sh"
fail_lead="FAIL wine parts:"
work=$(mktemp -d "${TMPDIR:-/tmp}/tangledemo-wine-parts.XXXXXX")
cleanup() { rm -rf "$work"; }
at_exit cleanup
# The tools that wine_parts uses, and no Wine: the fixtures' PATH.
mkdir "$work/tools"
for tool in od readlink head tail grep sort tr; do
    ln -s "$(command -v $tool)" "$work/tools/$tool" || fail "no $tool"
done

# elf FILE 32|64: an executable file that starts as an ELF file of that class.
elf() {
    mkdir -p "$(dirname "$1")"
    if [ "$2" = 32 ]; then printf '\177ELF\001\001\001' >"$1"; else printf '\177ELF\002\001\001' >"$1"; fi
    chmod +x "$1"
}
# script FILE LINES...: an executable shell script.
script() {
    mkdir -p "$(dirname "$1")"
    printf '%s\n' '#!/bin/sh -e' "${@:2}" >"$1"
    chmod +x "$1"
}

# install NAME: the fixture install NAME under $work/NAME, its commands in
# $work/NAME/bin.
install() {
    local d=$work/$1
    mkdir -p "$d/bin"
    case $1 in
        debian-classic | debian-no-wine32)
            script "$d/bin/wine-stable" "wine32=$d/lib/wine/wine" "wine64=$d/lib/wine/wine64" \
                'if test -x $wine32; then wine=$wine32; else wine=$wine64; fi' 'exec $wine "$@"'
            ln -s "$d/bin/wine-stable" "$d/bin/wine"
            [ "$1" = debian-no-wine32 ] || elf "$d/lib/wine/wine" 32
            elf "$d/lib/wine/wine64" 64
            script "$d/lib/wine/wineserver" "exec $d/lib/wine/wineserver64 -p0 \"\$@\""
            elf "$d/lib/wine/wineserver64" 64 ;;
        debian-wow64)
            script "$d/bin/wine-stable" "wine64=$d/bin/wine64" "wine32=$d/bin/wine32" \
                'if test -x $wine64; then wine=$wine64; else wine=$wine32; fi' 'exec $wine "$@"'
            ln -s "$d/bin/wine-stable" "$d/bin/wine"
            script "$d/bin/wine64-stable" "exec $d/lib/x86_64-linux-gnu/wine/wine \"\$@\""
            ln -s "$d/bin/wine64-stable" "$d/bin/wine64"
            elf "$d/lib/x86_64-linux-gnu/wine/wine" 64
            elf "$d/lib/x86_64-linux-gnu/wine/wineserver" 64
            mkdir -p "$d/lib/x86_64-linux-gnu/wine/i386-windows" ;;
        upstream-wow64)
            elf "$d/bin/wine" 64
            elf "$d/bin/wineserver" 64
            mkdir -p "$d/lib/wine/i386-windows" "$d/lib/wine/x86_64-windows" ;;
        none) ;;
    esac
}

# name  mode  32-bit loader  64-bit loader  wineserver (under the install)
cases=(
    "debian-classic    classic  lib/wine/wine  lib/wine/wine64                   lib/wine/wineserver"
    "debian-no-wine32  none     -              lib/wine/wine64                   lib/wine/wineserver"
    "debian-wow64      wow64    -              lib/x86_64-linux-gnu/wine/wine    lib/x86_64-linux-gnu/wine/wineserver"
    "upstream-wow64    wow64    -              bin/wine                          bin/wineserver"
)
found() { [ "$2" = - ] && echo "" || echo "$1/$2"; }
for row in "${cases[@]}"; do
    read -r name mode l32 l64 server <<<"$row"
    install "$name"
    d=$(readlink -f "$work/$name")
    PATH=$work/$name/bin:$work/tools wine_parts || fail "$name: no parts found: $wine_why"
    got="$wine_mode|$wine_loader32|$wine_loader64|$wine_server"
    want="$mode|$(found "$d" "$l32")|$d/$l64|$d/$server"
    [ "$got" = "$want" ] || fail "$name: found mode|loader32|loader64|wineserver $got, not $want"
done
install none
PATH=$work/none/bin:$work/tools wine_parts && fail "none: parts found where no Wine is installed: $wine_loader64$wine_loader32"
[ -n "$wine_why" ] || fail "none: no reason given"

# This machine's own Wine.
wine_parts || fail "this machine's Wine: $wine_why"
for part in "${wine_loader32:-$wine_loader64}" "$wine_loader64" "$wine_server"; do
    [ -z "$part" ] || [ -x "$part" ] || fail "this machine's Wine: $part is not there"
done
case $wine_mode in classic | wow64) ;; *) fail "this machine's Wine runs no 32-bit programs (mode $wine_mode)" ;; esac
echo "wine parts: ${#cases[@]} installs and none read right; here: $wine_version, $wine_mode mode, ${wine_loader32:+$wine_loader32 and }$wine_loader64, $wine_server"
