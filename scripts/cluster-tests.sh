#!/usr/bin/env bash
# Runs the cluster-labelled tests of every build; called by scripts/with-cluster.sh inside the
# cluster's network namespace, with the cluster's address in the environment.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
status=0
echo "--- cluster tests, native"
ctest --preset native -L cluster || status=1
for preset in $(scripts/windows-presets.sh); do
  echo "--- cluster tests, $preset"
  scripts/wine-prefix.sh up "$root/build/$preset/wineprefix"
  xvfb-run -a ctest --preset "$preset" -L cluster || status=1
  scripts/wine-prefix.sh down "$root/build/$preset/wineprefix"
done
exit $status
