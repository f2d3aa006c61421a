#!/usr/bin/env bash
# CTest's emulator for the Windows builds: runs a program under Wine in the prefix of the
# build tree that holds it (build/<preset>/wineprefix) unless WINEPREFIX is set.
# 64-bit programs go straight to wine64: Debian's "wine" front end prefers the 32-bit loader,
# which cannot start where the kernel runs no 32-bit code.
#
# Under a heavy parallel load Wine very rarely fails to start a program at all: it ends with
# status 1 before the program printed a byte (seen about once in a thousand starts of a full
# run, and once in 7,100 starts of one small program run 12 to 16 at a time). A test program always prints before its
# first test runs (GoogleTest flushes each "[ RUN ]" line), so a silent failure is a start-up
# failure, not a test's: it is started again, with a note. Anything printed is passed on.
set -u
prog=$1; shift
dir=$(cd "$(dirname "$prog")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
export WINEPREFIX=${WINEPREFIX:-$dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
loader="$(dirname "$0")/wine-loader.sh"
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  "$loader" "$prog" "$@" >"$out" 2>&1
  rc=$?
  cat "$out"
  if [ "$rc" = 0 ] || [ -s "$out" ] || [ "$attempt" = 3 ]; then exit "$rc"; fi
  echo "wine-run: $(basename "$prog") ended with status $rc before printing anything;" \
       "starting it again" >&2
done
