#!/usr/bin/env bash
# Runs a command with a virtual display of its own:  scripts/with-display.sh COMMAND [ARGS...]
# The display number is taken under a lock of ours in /tmp (flock, held until the command and
# the server end), so runs started at the same moment never share one, even from different
# network namespaces: there Xvfb's own choice (xvfb-run -a, -displayfd) saw every number free,
# took the same one, and the later server's socket in /tmp/.X11-unix replaced the earlier's,
# whose windows then went nowhere.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-display: Xvfb is not installed (scripts/setup.sh)" >&2; exit 1; }

n=
for ((d = 100; d < 400; d++)); do
  exec {lockfd}>"/tmp/.dolmen-display-$d.lock" || continue
  if flock -n "$lockfd"; then n=$d; break; fi
  exec {lockfd}>&-
done
[ -n "$n" ] || { echo "with-display: no free display number from 100 to 399" >&2; exit 1; }
# A socket left by a server that died without cleaning up is ours to remove: we hold the lock.
rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"

Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
xpid=$!
stop() { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < 300; i++)); do
  xdpyinfo -display ":$n" >/dev/null 2>&1 && break
  kill -0 "$xpid" 2>/dev/null || { echo "with-display: Xvfb :$n did not start" >&2; exit 1; }
  sleep 0.1
done
xdpyinfo -display ":$n" >/dev/null 2>&1 || { echo "with-display: Xvfb :$n took no connection within 30 s" >&2; exit 1; }
export DISPLAY=:$n
"$@"
