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
#          diffoscope, reprotest, stress-ng, mmdebstrap (the other release's
#          root, and the WoW64 root)
#
# Package names are the release's own: where they differ between releases,
# apt is asked (the Clang runtime of the release's Clang is the metapackage
# libclang-rt-dev on both).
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
