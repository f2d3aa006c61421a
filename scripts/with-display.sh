#!/usr/bin/env bash
# Runs a command with a virtual display of its own:  scripts/with-display.sh COMMAND [ARGS...]
# Xvfb picks the first free display number itself (-displayfd), taking it with its lock file,
# so runs started at the same moment (two test legs in one network namespace) never pick the
# same one; xvfb-run -a could, and the second display then died under its tests.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-display: Xvfb is not installed (scripts/setup.sh)" >&2; exit 1; }

numfile=$(mktemp) || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" 2>/dev/null &
xpid=$!
stop() { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -f "$numfile"; }
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The number is written once the display takes connections.
for ((i = 0; i < 300; i++)); do
  [ -s "$numfile" ] && break
  kill -0 "$xpid" 2>/dev/null || { echo "with-display: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$numfile" ] || { echo "with-display: Xvfb gave no display within 30 s" >&2; exit 1; }
export DISPLAY=:$(tr -d '[:space:]' <"$numfile")
"$@"
