#!/usr/bin/env bash
# CTest's emulator for the Windows builds: runs a program under Wine in the prefix of the
# build tree that holds it (build/<preset>/wineprefix) unless WINEPREFIX is set.
# 64-bit programs go straight to wine64: Debian's "wine" front end prefers the 32-bit loader,
# which cannot start where the kernel runs no 32-bit code.
set -u
prog=$1; shift
dir=$(cd "$(dirname "$prog")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
export WINEPREFIX=${WINEPREFIX:-$dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec "$(dirname "$0")/wine-loader.sh" "$prog" "$@"
