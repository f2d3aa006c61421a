#!/usr/bin/env bash
# Runs the cluster-labelled tests of every build; called by scripts/with-cluster.sh inside the
# cluster's network namespace, with the cluster's address in the environment.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
status=0
echo "--- cluster tests, native"
ctest --preset native -L cluster || status=1
for preset in win64 win32; do
  echo "--- cluster tests, $preset"
  export WINEPREFIX="$root/build/$preset/wineprefix" WINEDEBUG=-all
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1
  xvfb-run -a ctest --preset "$preset" -L cluster || status=1
  wineserver -k </dev/null >/dev/null 2>&1 || true
done
exit $status
