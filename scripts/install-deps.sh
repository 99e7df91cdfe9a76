#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing.
# Needs root, or sudo without a password.
set -eu
packages=(
    cmake make ninja-build ccache python3 python3-pefile git
    python3-yaml
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    googletest
    wine wine32:i386 wine64
    fonts-wine qemu-user
    xvfb xauth x11-utils xdotool imagemagick zip unzip
    clang lld clang-format libclang-rt-14-dev
    strip-nondeterminism diffoscope-minimal
    stress-ng
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
# Through env: sudo drops the caller's environment.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
