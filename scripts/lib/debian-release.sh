#!/usr/bin/env bash
# scripts/lib/debian-release.sh [--other]: the Debian release of this machine,
# as "VERSION CODENAME" (from /etc/os-release); with --other, the other
# release that the project supports. It supports Debian's two current
# releases: 12 (bookworm) and 13 (trixie). Exit code 1, with the reason as
# the output, on a machine of neither.
set -u
version=$(. /etc/os-release 2>/dev/null && echo "${ID:-}:${VERSION_ID:-}")
case ${1:-} in
    "" | --other) ;;
    *) echo "usage: scripts/lib/debian-release.sh [--other]" >&2; exit 2 ;;
esac
case $version in
    debian:12) this="12 bookworm" other="13 trixie" ;;
    debian:13) this="13 trixie" other="12 bookworm" ;;
    *)
        echo "this machine is not Debian 12 or 13 (/etc/os-release: ${version:-none}), the releases that the project supports"
        exit 1
        ;;
esac
[ "${1:-}" = --other ] && echo "$other" || echo "$this"
