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
# Windows builds cannot run the cluster script, and the 32-bit leg's user namespace cannot
# signal the daemons either: their fault tests hand the script's arguments over through files
# in a folder of the cluster (tests/fixtures/cluster_env.cpp) and this shell, the machine's
# root, runs it. Only the fault commands and heal are taken, and two acts of the mount's root
# that the tests set the cluster up with: "owner UID PATH" (a file given to another owner,
# which no user namespace can do) and "quota-length BYTES PATH" (a hard quota on a folder's
# length), PATH relative to the mount. Each gets two minutes; the server ends with this script.
export MFS_TEST_CLUSTER_CONTROL=$MFS_TEST_CLUSTER_DIR/control
mount_act() {  # owner UID PATH | quota-length BYTES PATH
  local what=$1 n=${2:-} rel=${3:-}
  [ $# = 3 ] && [[ $n =~ ^[0-9]{1,12}$ ]] && [[ $rel =~ ^[A-Za-z0-9._/-]+$ ]] && [[ $rel != *..* ]] ||
    { echo "not a mount command: $*"; return 2; }
  case $what in
    owner) chown -h "$n:$n" "$MFS_TEST_MOUNT/$rel" ;;
    quota-length) mfssetquota -L "$n" "$MFS_TEST_MOUNT/$rel" >/dev/null ;;
  esac
}
serve_cluster_script() {
  local req id args rc
  while kill -0 $$ 2>/dev/null; do
    for req in "$MFS_TEST_CLUSTER_CONTROL"/*.req; do
      [ -f "$req" ] || continue
      id=${req%.req}
      args=$(head -c 512 "$req" | head -n 1)
      rm -f "$req"
      case $args in
        "owner "* | "quota-length "*)
          mount_act $args >"$id.log" 2>&1
          rc=$? ;;
        "cs-stop "[12] | "cs-kill "[12] | "cs-start "[12] | "cs-freeze "[12] | "cs-thaw "[12] | master-restart | master-stop | master-kill | master-start | master-freeze | master-thaw | "lo-limit "[1-9][0-9] | "lo-limit "[1-9][0-9][0-9] | lo-unlimit | heal)
          # shellcheck disable=SC2086  # the arguments are one of the words above
          timeout 120 "$MFS_TEST_CLUSTER_SCRIPT" $args >"$id.log" 2>&1
          rc=$? ;;
        *) echo "not a fault command: $args" >"$id.log"; rc=2 ;;
      esac
      echo "$rc" >"$id.rc.part" && mv "$id.rc.part" "$id.rc"
    done
    sleep 0.05
  done
}
server=
if mkdir -p "$MFS_TEST_CLUSTER_CONTROL"; then
  serve_cluster_script &
  server=$!
fi
stop_server() { [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; }
trap stop_server EXIT

legs=${DOLMEN_CLUSTER_LEGS:-native win64 win32}
for preset in $legs; do
  [ "$preset" = native ] && { part native ctest --preset native -L cluster "$@"; continue; }
  [ "$preset" = win32 ] && { goal_limits on || echo "--- cluster tests: no goal-limits export"; }
  part "$preset" scripts/wine-tests.sh "$preset" -L cluster "$@"
  [ "$preset" = win32 ] && { goal_limits off || status=1; }
done
exit $status
