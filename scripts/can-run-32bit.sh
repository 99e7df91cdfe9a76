#!/usr/bin/env bash
# Exit 0 when this machine can run 32-bit x86 Linux programs, which Wine's
# 32-bit side is. Some virtual machines' kernels refuse them (the exec fails
# with "Exec format error"); there the tests run from the 64-bit build.
[ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
