#!/usr/bin/env bash
# Runs every test: the Linux build under ASan/UBSan, both Windows builds under Wine (with a
# virtual display for the plug-in's windows), then the cluster-labelled tests of the Linux and
# Windows builds against a throw-away MooseFS cluster in a private network namespace.
# Builds first when needed (scripts/build.sh). Exit status: 0 only when everything passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/build.sh >/tmp/dolmen-build.log 2>&1 || { tail -50 /tmp/dolmen-build.log; echo "build failed"; exit 1; }

failed=()
run() {  # name, command...
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

run "native" ctest --preset native -LE cluster
for preset in $(scripts/windows-presets.sh); do
  scripts/wine-prefix.sh up "$root/build/$preset/wineprefix"
  run "$preset" xvfb-run -a ctest --preset "$preset" -LE cluster
  scripts/wine-prefix.sh down "$root/build/$preset/wineprefix"
done
run "cluster" scripts/with-cluster.sh scripts/cluster-tests.sh

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
