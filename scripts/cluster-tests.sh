#!/usr/bin/env bash
# Runs the cluster-labelled tests of every build; called by scripts/with-cluster.sh inside the
# cluster's network namespace, with the cluster's address in the environment. Arguments go to
# every ctest, e.g. scripts/with-cluster.sh scripts/cluster-tests.sh -R NamespaceCluster
# DOLMEN_CLUSTER_LEGS names the builds to run (default: native win64 win32).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
status=0
part() {  # name, command...
  local name=$1 t0=$SECONDS; shift
  echo "--- cluster tests, $name"
  "$@" || status=1
  echo "--- cluster tests, $name: $((SECONDS - t0)) s"
}
# The 32-bit leg runs in a user namespace of its own (scripts/with-i386.sh), from which the
# master (another user's daemon) cannot be reloaded: the export line with goal limits that its
# properties test needs is put in here, around that leg, for the folder /goal-limits.
goal_limits() {  # on | off
  local d=$MFS_TEST_CLUSTER_DIR/master-a
  if [ "$1" = on ]; then
    mkdir -p "$MFS_TEST_MOUNT/goal-limits" && cp "$d/mfsexports.cfg" "$d/mfsexports.cfg.leg" &&
      echo '* /goal-limits rw,alldirs,admin,maproot=0:0,mingoal=2,maxgoal=3' >>"$d/mfsexports.cfg"
  else
    [ -f "$d/mfsexports.cfg.leg" ] && mv "$d/mfsexports.cfg.leg" "$d/mfsexports.cfg"
  fi && mfsmaster -c "$d/mfsmaster.cfg" reload >/dev/null && sleep 1
}
legs=${DOLMEN_CLUSTER_LEGS:-native win64 win32}
for preset in $legs; do
  [ "$preset" = native ] && { part native ctest --preset native -L cluster "$@"; continue; }
  [ "$preset" = win32 ] && { goal_limits on || echo "--- cluster tests: no goal-limits export"; }
  part "$preset" scripts/wine-tests.sh "$preset" -L cluster "$@"
  [ "$preset" = win32 ] && { goal_limits off || status=1; }
done
exit $status
