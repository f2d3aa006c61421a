#!/usr/bin/env bash
# CTest's emulator for the Windows builds: runs a program under Wine in the prefix of the
# build tree that holds it (build/<preset>/wineprefix), so each build tree has its own prefix.
set -u
prog=$1; shift
dir=$(cd "$(dirname "$prog")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
export WINEPREFIX=${WINEPREFIX:-$dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$prog" "$@"
