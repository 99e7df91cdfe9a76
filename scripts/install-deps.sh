#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing.
# Needs root, or sudo without a password.
#
# Where this machine cannot run 32-bit x86 code (scripts/can-run-32bit.sh),
# the 32-bit tests run emulated through qemu-i386 (scripts/emulation.sh),
# which must be a release that starts an emulated Wine process in about a
# second: bookworm's qemu-user (7.2) takes about 45 s of CPU for each, so
# there it comes from Debian's bookworm-backports (its source is added when
# the machine has none).
set -eu
cd "$(dirname "$0")/.."
packages=(
    cmake make ninja-build ccache python3 python3-pefile git
    python3-yaml
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    googletest
    wine wine32:i386 wine64
    fonts-wine
    xvfb xauth x11-utils xdotool imagemagick zip unzip
    clang lld clang-format libclang-rt-14-dev
    strip-nondeterminism diffoscope-minimal
    stress-ng
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
updated=no
# apt_install [APT-GET OPTIONS...] PACKAGE...: quiet unless it fails.
apt_install() {
    if [ $updated = no ]; then
        $sudo apt-get update -qq
        updated=yes
    fi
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

# Asked once Wine is installed: the answer is whether Wine's 32-bit loader
# runs.
bash scripts/can-run-32bit.sh && exit 0
. scripts/emulation.sh
emulation_qemu >/dev/null 2>&1 && exit 0
backports=bookworm-backports
if ! grep -qsw "$backports" /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    echo "Adding Debian's $backports to apt's sources (/etc/apt/sources.list.d/$backports.sources)"
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' "Suites: $backports" 'Components: main' \
        'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
        $sudo tee "/etc/apt/sources.list.d/$backports.sources" >/dev/null
    updated=no
fi
echo "Installing qemu-user from $backports: this machine cannot run 32-bit code, and the 32-bit tests run emulated"
apt_install -t "$backports" qemu-user
emulation_qemu >/dev/null
