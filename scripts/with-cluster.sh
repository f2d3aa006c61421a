#!/usr/bin/env bash
# Runs a command next to a throw-away MooseFS cluster, e.g. the cluster-labelled tests:
#   scripts/with-cluster.sh ctest --test-dir /tmp/b-native -L cluster --output-on-failure
#
# As root: enters a private network and mount namespace (unshare -n -m), brings up lo with
# 198.18.0.1/32, starts the cluster of scripts/mfs-cluster.sh in a temporary folder, mounts
# it with mfsmount, runs the command, then unmounts and stops everything (also when the
# command fails or the script is interrupted) and exits with the command's exit code.
# Nothing outside the namespace can reach the cluster, and the mount is invisible outside.
#
# Environment given to the command:
#   MFS_TEST_MASTER=198.18.0.1       address of both masters and the chunk servers
#   MFS_TEST_PORT=9421               master A client port (exports without password)
#   MFS_TEST_CLI_PORT=9421           port for mfscli (3.0's mfscli uses the client port)
#   MFS_TEST_PW_PORT=9431            master B client port: every export needs the password
#   MFS_TEST_PASSWORD=testpass       password of master B
#   MFS_TEST_CS_COUNT=2              chunk servers of master A
#   MFS_TEST_CS1_PORT, MFS_TEST_CS2_PORT   their ports (9522, 9523)
#   MFS_TEST_CS1_HDD, MFS_TEST_CS2_HDD     their chunk folders (chunk files live below)
#   MFS_TEST_CLUSTER_DIR=<dir>       everything of this cluster (configs, data, cluster.env)
#   MFS_TEST_CLUSTER_SCRIPT=<path>   absolute path of mfs-cluster.sh, e.g. for failover tests:
#                                    "$MFS_TEST_CLUSTER_SCRIPT" cs-stop 1 / cs-start 1
#                                    (DIR defaults to MFS_TEST_CLUSTER_DIR)
#   MFS_TEST_MOUNT=<dir>             master A's "/" mounted with mfsmount as root, with the
#                                    attribute and entry caches off and no file data kept in
#                                    the kernel's cache (mfscachemode=NO), so it shows at once
#                                    what our client did. Under Wine the same folder is "Z:"
#                                    + the path with "\" for "/". (A benchmark that wants
#                                    mfsmount's usual caching mounts its own inside the
#                                    command: mfsmount -H 198.18.0.1 -P 9421 DIR.)
# See scripts/mfs-cluster.sh for mfscli commands (chunk servers, sessions), chunk files and
# goals.
#
# Timing measured here: ready (cluster, mount, one warm-up write) in 4-5 s on an idle
# machine, 10-15 s while other builds load every core; clean-up 2-5 s. Wine programs work inside (they
# do their networking in-process); start the prefix's wineserver inside the command, with
# stdio away from ctest (see the README's test command), and stop it there.
#
# MFS_CLUSTER_KEEP=1 keeps the cluster folder after the run (logs, chunk files).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cluster=$here/mfs-cluster.sh

die() { echo "with-cluster: $*" >&2; exit 1; }

[ $# -ge 1 ] || die "usage: $0 COMMAND [ARGS...]"

if [ -z "${MFS_WITH_CLUSTER_INNER:-}" ]; then
  [ "$(id -u)" = 0 ] || die "must run as root (network namespace, mount, MooseFS daemons)"
  command -v unshare >/dev/null && command -v ip >/dev/null || die "needs unshare and ip"
  # unshare -n -m without --fork keeps this process: signals and exit code pass straight through.
  MFS_WITH_CLUSTER_INNER=1 exec unshare -n -m --propagation private -- "$BASH" "$0" "$@"
  die "unshare failed"
fi
unset MFS_WITH_CLUSTER_INNER  # a command that calls this script again gets its own namespace

ip link set lo up || die "cannot bring up lo"
case $(ip -o addr show dev lo) in
  *" 198.18.0.1/"*) ;;
  *) ip addr add 198.18.0.1/32 dev lo || die "cannot add 198.18.0.1 to lo" ;;
esac

# The chunk servers of one cluster write up to about 4 GB of chunk files during the tests;
# with less room they fail writes in ways that look like faults of the code under test.
need_gb=${DOLMEN_CLUSTER_DISK_GB:-5}
free_gb=$(( $(df -Pk /tmp | awk 'NR == 2 {print $4}') / 1048576 ))
[ "$free_gb" -ge "$need_gb" ] ||
  die "only $free_gb GB free in /tmp; a test cluster needs about $need_gb GB for its chunk files: free some space and run again"

dir=$(mktemp -d /tmp/mfs-cluster.XXXXXX) || die "mktemp failed"
mnt=$dir/mnt

mount_pid() { # pid of the mfsmount serving $mnt
  local p
  for p in $(ps -C mfsmount -o pid= 2>/dev/null); do
    [[ "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" == *"$mnt"* ]] && { echo "$p"; return 0; }
  done
  return 1
}

cleanup() {
  local pid i t1=$SECONDS
  trap - EXIT INT TERM HUP
  if mountpoint -q "$mnt" 2>/dev/null; then
    pid=$(mount_pid) || pid=
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
    # mfsmount closes its session on exit; give it a moment, the cluster goes away anyway.
    for ((i = 0; i < 10; i++)); do
      [ -n "$pid" ] && [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
      sleep 0.1
    done
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  fi
  "$cluster" stop "$dir" >&2
  echo "with-cluster: stopped in $((SECONDS - t1)) s" >&2
  if [ -n "${MFS_CLUSTER_KEEP:-}" ]; then
    echo "with-cluster: kept $dir" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

t0=$SECONDS
"$cluster" start "$dir" >&2 || die "cluster did not start"
set -a
# shellcheck disable=SC1091
. "$dir/cluster.env"
set +a
export MFS_TEST_CLUSTER_SCRIPT=$cluster

if command -v mfsmount >/dev/null; then
  mkdir -p "$mnt"
  if mfsmount -H "$MFS_TEST_MASTER" -P "$MFS_TEST_PORT" \
       -o mfscachemode=NO,mfsattrcacheto=0,mfsentrycacheto=0,mfsdirentrycacheto=0,mfsnegentrycacheto=0 \
       "$mnt" >"$dir/mfsmount.log" 2>&1 && mountpoint -q "$mnt"; then
    export MFS_TEST_MOUNT=$mnt
    # The master answers the first chunk creation of a fresh cluster after 2-3 s; pay that
    # here, with a file that leaves no trace (no trash), so tests start on a cluster that is
    # known to take writes at full speed.
    if ! timeout 30 dd if=/dev/zero of="$mnt/.warmup" bs=65536 count=1 conv=fsync status=none; then
      echo "with-cluster: warning: the cluster did not take a write within 30 s" >&2
    fi
    mfssettrashtime 0 "$mnt/.warmup" >/dev/null 2>&1
    rm -f "$mnt/.warmup"
  else
    cat "$dir/mfsmount.log" >&2
    echo "with-cluster: mfsmount failed; MFS_TEST_MOUNT not set" >&2
  fi
else
  echo "with-cluster: mfsmount not installed; MFS_TEST_MOUNT not set" >&2
fi

echo "with-cluster: ready in $((SECONDS - t0)) s" >&2
"$@"
exit $?
