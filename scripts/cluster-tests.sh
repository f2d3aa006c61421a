#!/usr/bin/env bash
# Runs the cluster-labelled tests of every build; called by scripts/with-cluster.sh inside the
# cluster's network namespace, with the cluster's address in the environment.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
status=0
part() {  # name, command...
  local name=$1 t0=$SECONDS; shift
  echo "--- cluster tests, $name"
  "$@" || status=1
  echo "--- cluster tests, $name: $((SECONDS - t0)) s"
}
part native ctest --preset native -L cluster
for preset in win64 win32; do
  part "$preset" scripts/wine-tests.sh "$preset" -L cluster
done
exit $status
