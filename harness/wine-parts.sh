# Wine's parts on this machine, as the installed commands name them; sourced,
# defines functions only. Releases keep them in different places: Debian 12
# and 13 put the loaders in /usr/lib/wine (the 32-bit one from wine32:i386),
# Debian's WoW64 build (unstable's 10.0~repack-12 on) has one 64-bit loader
# in /usr/lib/x86_64-linux-gnu/wine with the 32-bit DLLs beside it, and
# upstream's installs have bin/wine with lib/wine beside bin. So nothing
# here is a fixed path: the loaders are found behind the commands on PATH.
#
# wine_parts sets:
#   wine_loader32  Wine's 32-bit loader, an ELF file of 32-bit code; empty
#                  when there is none
#   wine_loader64  Wine's 64-bit loader; empty when there is none
#   wine_server    the wineserver beside the 64-bit loader (else beside the
#                  32-bit one): a server serves only loaders of its own build
#   wine_mode      classic: a 32-bit loader runs 32-bit programs, in 32-bit
#                  prefixes; wow64: the 64-bit loader runs them itself, with
#                  the 32-bit DLLs beside it, in 64-bit prefixes (Wine's WoW64
#                  mode: no 32-bit Linux side); none: no 32-bit programs
#   wine_version   what the loader says of itself ("wine-8.0 (Debian
#                  8.0~repack-4)")
# and returns 1, with the reason in wine_why, when no loader is found.

# wine_elf_class FILE: 32 or 64 for an ELF file; nothing else.
wine_elf_class() {
    case $(od -An -v -tx1 -N 5 "$1" 2>/dev/null | tr -d ' \n') in
        7f454c4601) echo 32 ;;
        7f454c4602) echo 64 ;;
    esac
}

# wine_loaders_behind FILE [DEPTH]: the Wine loaders that FILE is or starts.
# Debian's commands are shell scripts (and alternatives' links) that exec a
# loader by its absolute path; every executable path such a script names is
# followed, three steps at most.
wine_loaders_behind() {
    local file depth=${2:-0} name path
    file=$(readlink -f "$1" 2>/dev/null) && [ -f "$file" ] && [ -x "$file" ] || return 0
    name=${file##*/}
    if [ -n "$(wine_elf_class "$file")" ]; then
        case $name in wine | wine32 | wine64) echo "$file" ;; esac
        return 0
    fi
    [ "$depth" -lt 3 ] && [ "$(head -c 2 "$file")" = "#!" ] || return 0
    while read -r path; do
        wine_loaders_behind "$path" $((depth + 1))
    done < <(tail -n +2 "$file" | grep -oE '/[A-Za-z0-9_.+/-]*wine[A-Za-z0-9_.+-]*' | sort -u)
}

wine_parts() {
    local command loader dir
    wine_loader32="" wine_loader64="" wine_server="" wine_mode=none wine_version="" wine_why=""
    for command in wine64 wine; do
        command=$(command -v "$command") || continue
        while read -r loader; do
            [ -n "$loader" ] || continue
            case $(wine_elf_class "$loader") in
                32) [ -n "$wine_loader32" ] || wine_loader32=$loader ;;
                64) [ -n "$wine_loader64" ] || wine_loader64=$loader ;;
            esac
        done < <(wine_loaders_behind "$command")
    done
    loader=${wine_loader64:-$wine_loader32}
    [ -n "$loader" ] || { wine_why="no Wine loader behind the commands wine64 and wine on PATH"; return 1; }
    dir=${loader%/*}
    for wine_server in "$dir/wineserver" "$dir/../lib/wine/wineserver" ""; do
        [ -z "$wine_server" ] || [ ! -x "$wine_server" ] || break
    done
    [ -n "$wine_server" ] || { wine_why="no wineserver beside Wine's loader $loader"; return 1; }
    if [ -n "$wine_loader32" ]; then
        wine_mode=classic
    elif [ -n "$wine_loader64" ] && { [ -d "$dir/i386-windows" ] || [ -d "$dir/../lib/wine/i386-windows" ]; }; then
        wine_mode=wow64
    fi
    wine_version=$("$loader" --version 2>/dev/null) || wine_version="(its loader $loader does not run)"
}

# wine_summary: this machine's Wine in a line ("wine-8.0 (Debian 8.0~repack-4),
# classic mode"), as the test runs' summaries name it; 1, with the reason
# on stderr, when there is none.
wine_summary() {
    wine_parts || { echo "no Wine: $wine_why" >&2; return 1; }
    echo "$wine_version, $wine_mode mode"
}
