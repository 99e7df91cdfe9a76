#!/usr/bin/env bash
# scripts/setup/install-deps.sh [run|quick|full]: installs, when it is missing,
# what one of the README's commands needs on Debian 12 or 13. Needs root,
# or sudo without a password.
#
#   run    building the program and running it under Wine (./run.sh)
#   quick  and the quick run's checks (./test.sh): GoogleTest, Python's PE
#          reader, Clang with its sanitizer runtime (the fuzz target),
#          clang-format, LLD (the test programs' linker), git
#   full   and the full run's (./test.sh --full): the release ZIP's tools,
#          diffoscope, reprotest, stress-ng, mmdebstrap (the other release's root),
#          and, where this machine cannot run 32-bit x86 code, qemu-user
#
# Package names are the release's own: where they differ between releases,
# apt is asked (the Clang runtime of the release's Clang is the metapackage
# libclang-rt-dev on both).
#
# Where this machine cannot run 32-bit x86 code (scripts/setup/can-run-32bit.sh),
# the full run's 32-bit tests run emulated through qemu-i386
# (scripts/lib/emulation.sh), which must be a release that starts an emulated
# Wine process in about a second (scripts/lib/emulation.sh's floor): the
# release's own qemu-user where it is that new (Debian 13's 10.0), else the
# one of the release's backports (Debian 12's own, 7.2, takes about 45 s
# of CPU for each; bookworm-backports has 10.0), whose source is added
# when the machine has none.
set -eu
cd "$(dirname "$0")/../.."
tier=${1:-quick}
run_packages=(
    cmake make ninja-build ccache
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine wine32:i386 wine64
    fonts-wine
    xvfb xauth x11-utils imagemagick
)
quick_packages=(
    python3 python3-pefile python3-yaml git
    googletest
    clang lld clang-format libclang-rt-dev
)
full_packages=(
    zip unzip strip-nondeterminism diffoscope-minimal reprotest faketime
    stress-ng mmdebstrap
)
case $tier in
    run) packages=("${run_packages[@]}") ;;
    quick) packages=("${run_packages[@]}" "${quick_packages[@]}") ;;
    full) packages=("${run_packages[@]}" "${quick_packages[@]}" "${full_packages[@]}") ;;
    *) echo "usage: scripts/setup/install-deps.sh [run|quick|full]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
updated=no
apt_update() {
    $sudo apt-get update -qq
    updated=yes
}
# apt_install [APT-GET OPTIONS...] PACKAGE...: quiet unless it fails.
apt_install() {
    [ $updated = yes ] || apt_update
    # Through env: sudo drops the caller's environment.
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    apt_install "${missing[@]}"
fi

# Only the full run emulates. Asked once Wine is installed: the answer is
# whether Wine's 32-bit loader runs.
[ $tier = full ] || exit 0
bash scripts/setup/can-run-32bit.sh && exit 0
. scripts/lib/emulation.sh
emulation_qemu >/dev/null 2>&1 && exit 0

# candidate_ok [APT-CACHE OPTIONS...]: whether the qemu-user that apt
# would install is at least the floor.
candidate_ok() {
    local version
    version=$(apt-cache "$@" policy qemu-user 2>/dev/null | sed -n 's/^ *Candidate: *\(.*\)$/\1/p')
    # Debian's versions: [epoch:]upstream[+ds][-revision].
    version=${version#*:}
    version=${version%%[+~-]*}
    [ -n "$version" ] && [ "$version" != "(none)" ] &&
        [ "$(printf '%s\n' "$emulation_qemu_floor" "$version" | sort -V | head -n 1)" = "$emulation_qemu_floor" ]
}
[ $updated = yes ] || apt_update
if candidate_ok; then
    echo "Installing qemu-user: this machine cannot run 32-bit code, and the 32-bit tests run emulated"
    apt_install qemu-user
else
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { echo "install-deps: /etc/os-release names no release, whose backports would have qemu-user" >&2; exit 1; }
    backports=$codename-backports
    if ! grep -qsw "$backports" /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
        echo "Adding Debian's $backports to apt's sources (/etc/apt/sources.list.d/$backports.sources)"
        printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' "Suites: $backports" 'Components: main' \
            'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
            $sudo tee "/etc/apt/sources.list.d/$backports.sources" >/dev/null
        apt_update
    fi
    echo "Installing qemu-user from $backports: this machine cannot run 32-bit code, the 32-bit tests run emulated, and the release's own qemu-user is older than $emulation_qemu_floor"
    apt_install -t "$backports" qemu-user
fi
emulation_qemu >/dev/null || { echo "install-deps: $emulation_why" >&2; exit 1; }
