#!/usr/bin/env bash
# Starts a Windows program with the Wine loader of its bitness (read from its PE header).
set -u
prog=$1; shift
off=$(od -An -tu4 -j60 -N4 "$prog" | tr -d ' ')
machine=$(od -An -tx2 -j$((off + 4)) -N2 "$prog" | tr -d ' ')
if [ "$machine" = 8664 ] && [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$prog" "$@"
fi
exec wine "$prog" "$@"
