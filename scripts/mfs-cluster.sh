#!/usr/bin/env bash
# Throw-away MooseFS 3.0 cluster for the integration tests (Debian's moosefs-* packages).
#
# Usage (as root, inside a private network namespace that has 198.18.0.1 on lo; normally
# called by scripts/with-cluster.sh, which creates that namespace):
#   mfs-cluster.sh start DIR       create configs and data under DIR, start everything, wait
#   mfs-cluster.sh stop DIR        stop everything started from DIR (bounded), delete DIR
#   mfs-cluster.sh status DIR      print the chunk servers and sessions master A knows
#   mfs-cluster.sh cs-stop N DIR   stop chunk server N (1 or 2) cleanly; returns once master A
#                                  no longer lists it
#   mfs-cluster.sh cs-kill N DIR   kill chunk server N with SIGKILL (a crash); master A sees the
#                                  connection drop and lists it as disconnected at once
#   mfs-cluster.sh cs-start N DIR  start chunk server N again; returns once master A lists it
#   mfs-cluster.sh cs-freeze N DIR stop chunk server N with SIGSTOP (a hung server: the kernel
#                                  still accepts connections, nothing answers them)
#   mfs-cluster.sh cs-thaw N DIR   let a frozen chunk server N go on (SIGCONT)
#   mfs-cluster.sh master-restart DIR  restart master A (its clients lose their connections);
#                                  returns once it answers and lists both chunk servers and
#                                  their space again
#   mfs-cluster.sh master-stop DIR   stop master A cleanly (SIGTERM: it saves its metadata)
#   mfs-cluster.sh master-kill DIR   kill master A with SIGKILL (a crash: what it had not
#                                    written to its changelog is lost)
#   mfs-cluster.sh master-start DIR  start master A again (recovering from its changelogs);
#                                    returns once it lists both chunk servers and their space
#   mfs-cluster.sh master-freeze DIR freeze master A (SIGSTOP: the kernel still takes
#                                    connections, nothing answers them)
#   mfs-cluster.sh master-thaw DIR   let a frozen master A go on (SIGCONT)
#   mfs-cluster.sh lo-limit MBIT DIR hold the namespace's loopback to MBIT Mbit/s (a slow link:
#                                    a fault then lands in the middle of a chunk's write)
#   mfs-cluster.sh lo-unlimit DIR    let the loopback run at full speed again
#   mfs-cluster.sh heal DIR          after a fault command: lift a loopback limit, thaw or
#                                    start both chunk servers, start master A, wait as
#                                    master-start does; a test cut short by its time-out leaves
#                                    no fault to the next one
#   (DIR may be left out when MFS_TEST_CLUSTER_DIR is set.)
# The fault commands (cs-stop, cs-kill, cs-freeze, master-stop, master-kill, master-freeze,
# lo-limit) leave the file DIR/faulted; heal removes it once everything runs again.
# Every command is bounded in time and fails with a message naming what did not come up.
#
# What runs (all on 198.18.0.1; a chunk server refuses a master on 127.0.0.0/8):
#   master A: clients 9421, chunk servers 9420, metaloggers 9419.
#             exports "* / rw,alldirs,admin,maproot=0:0" and "* . rw" (meta).
#   master B: clients 9431, chunk servers 9430, metaloggers 9429; every export needs the
#             password "testpass" (a master takes a password line only when no password-less
#             line matches): no password gives "Password is needed", a wrong one "Incorrect
#             password". B has no chunk server: sessions, folders and empty files work, file
#             data does not.
#   chunk server 1: port 9522, disk DIR/cs1/hdd;  chunk server 2: port 9523, disk DIR/cs2/hdd.
# DIR/cluster.env holds these facts as KEY=VALUE lines (the variables of with-cluster.sh).
#
# Logs: the daemons log to syslog, which the test namespace does not have. With
# MFS_CLUSTER_DAEMON_LOGS=1 they run in the foreground instead, each writing its log to
# DIR/<daemon>/daemon.log (keep the folder with MFS_CLUSTER_KEEP=1 to read them afterwards).
#
# mfscli talks to a master's client port (3.0 has no separate admin port). With a pipe as
# output it prints tab-separated rows without headers:
#   mfscli -H 198.18.0.1 -P 9421 -SCS   chunk servers:
#     "chunk servers:<TAB>ip<TAB>port<TAB>id<TAB>labels<TAB>version<TAB>chunks<TAB>maintenance
#      <TAB>?<TAB>used bytes<TAB>total bytes..."; a stopped one shows as
#     "Disconnected chunk servers:<TAB>ip<TAB>port...".
#   mfscli -H 198.18.0.1 -P 9421 -SMS   sessions:
#     "active mounts, parameters:<TAB>session id<TAB>ip<TAB>info<TAB>open files<TAB>connections..."
#     where info is the mount point string the client sent at registration. A session whose
#     connection ended (closed or dropped) moves at once to
#     "inactive mounts, parameters:<TAB>session id<TAB>ip<TAB>info..." and stays there for
#     SESSION_SUSTAIN_TIME (60 s, the master's minimum). "No longer listed" therefore means:
#     no "active mounts" row with that session id / info. mfscli -CRS/<id> removes a session.
#
# Timing measured here: start 2-3 s on an idle machine (both masters and both chunk servers
# start side by side; start returns when master A lists both chunk servers with their disk
# space), up to 10-18 s while other builds load all cores; stop 1-2 s (everything is killed:
# the cluster is thrown away). Writes: measured with our client, the master answers the
# first chunk creation (WRITE_CHUNK) of a fresh cluster only after 2-3 s, with status 0,
# however long after start it comes; later ones take milliseconds. with-cluster.sh makes one
# such write through the mount before it runs its command, so tests do not pay it (a test
# without the wrapper's warm-up needs a master time-out above 3 s for its first write).
# Status 21 or 11 was not seen with both chunk servers up; a test writing while a chunk
# server is down or just restarted should retry those for a few seconds.
#
# Goal: the root's default goal is 2 (both chunk servers). A test sets goal 1 on its own
# folder through the client under test (SetGoal) or through the mount:
#   mfssetgoal 1 "$MFS_TEST_MOUNT/dir"   (new files inside inherit it; -r for existing ones)
#   mfsfileinfo "$MFS_TEST_MOUNT/file"   chunk ids, versions and copies of a file
#
# Chunk files: DIR/csN/hdd/XX/chunk_<chunk id, 16 hex digits>_<version, 8 hex digits>.mfs,
# XX a folder the chunk server picks (not derived from the id), so:
#   find "$MFS_TEST_CLUSTER_DIR"/cs1/hdd -name 'chunk_0000000000000001_*.mfs'
# Layout: "MFSC 1.0", chunk id (8 bytes) and version (4 bytes, big-endian) at 0; at 4096 one
# big-endian CRC-32 per 64 KiB block (of the whole block, zero padded); block n's data at
# 8192 + n * 65536; the file holds whole blocks. A chunk server checks that CRC itself when
# it reads a block: after a byte of data is changed on disk, a READ of that block from this
# server fails (the client gets an error status, never the bad data; mfsmount reports ENXIO
# when no other copy exists) and master A marks the copy INVALID; the other server's copy
# still serves. So a real cluster tests failover from a damaged copy; a bad CRC on the wire
# can only come from a fake chunk server.
set -euo pipefail

MASTER_IP=198.18.0.1
A_ML_PORT=9419 A_CS_PORT=9420 A_CL_PORT=9421
B_ML_PORT=9429 B_CS_PORT=9430 B_CL_PORT=9431
CS_PORTS=(9522 9523)
PASSWORD=testpass
EMPTY_META=/var/lib/mfs/metadata.mfs.empty
START_TIMEOUT=${MFS_CLUSTER_START_TIMEOUT:-30}   # seconds
STOP_TIMEOUT=${MFS_CLUSTER_STOP_TIMEOUT:-10}     # seconds

die() { echo "mfs-cluster: $*" >&2; exit 1; }
log() { echo "mfs-cluster: $*" >&2; }

usage() {
  sed -n '4,/DIR may be left out/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# Refuse to run in the machine's own network namespace: the cluster must never be reachable
# from, or talk to, anything outside the test namespace.
check_namespace() {
  [ "$(id -u)" = 0 ] || die "must run as root (daemons switch to user mfs)"
  local init_ns others
  init_ns=$(readlink /proc/1/ns/net 2>/dev/null) || init_ns=
  others=$(ip -o link show 2>/dev/null | awk -F': ' '$2 != "lo" {print $2}')
  if [ "$(readlink /proc/self/ns/net)" = "$init_ns" ] || [ -n "$others" ]; then
    die "not inside a private network namespace (interfaces: lo ${others//$'\n'/ }); use scripts/with-cluster.sh"
  fi
  [[ "$(ip -o addr show dev lo 2>/dev/null)" == *" $MASTER_IP/"* ]] ||
    die "$MASTER_IP is not on lo in this namespace (ip addr add $MASTER_IP/32 dev lo)"
}

cli() { mfscli -H "$MASTER_IP" -P "$A_CL_PORT" "$@" 2>/dev/null; }

# Number of chunk servers master A lists that report nonzero total space.
ready_cs_count() {
  # -SCS rows: "chunk servers: ip port id labels version chunks used total ..."; a server that
  # has not reported its disks yet shows total 0.
  cli -SCS | awk -F'\t' -v ip="$MASTER_IP" '$1=="chunk servers:" && $2==ip && $11+0>0 {n++} END {print n+0}'
}

listed_cs_port() { # port -> 0 if master A lists a chunk server on that port
  cli -SCS | awk -F'\t' -v ip="$MASTER_IP" -v p="$1" '$1=="chunk servers:" && $2==ip && $3==p {f=1} END {exit !f}'
}

write_master() { # name cl cs ml exports-lines...
  local name=$1 cl=$2 cs=$3 ml=$4; shift 4
  local d=$DIR/$name
  mkdir -p "$d/data"
  printf '%s\n' "$@" >"$d/mfsexports.cfg"
  : >"$d/mfstopology.cfg"
  # a running or stopped master keeps its metadata as metadata.mfs.back / metadata.mfs
  [ -f "$d/data/metadata.mfs" ] || [ -f "$d/data/metadata.mfs.back" ] ||
    cp "$EMPTY_META" "$d/data/metadata.mfs"
  cat >"$d/mfsmaster.cfg" <<EOF
WORKING_USER = mfs
WORKING_GROUP = mfs
SYSLOG_IDENT = mfsmaster-$name
DATA_PATH = $d/data
EXPORTS_FILENAME = $d/mfsexports.cfg
TOPOLOGY_FILENAME = $d/mfstopology.cfg
MATOML_LISTEN_HOST = $MASTER_IP
MATOML_LISTEN_PORT = $ml
MATOCS_LISTEN_HOST = $MASTER_IP
MATOCS_LISTEN_PORT = $cs
MATOCL_LISTEN_HOST = $MASTER_IP
MATOCL_LISTEN_PORT = $cl
SESSION_SUSTAIN_TIME = 60
REPLICATIONS_DELAY_INIT = 0
CHANGELOG_SAVE_MODE = 1
EOF
  chown -R mfs:mfs "$d"
}

write_cs() { # n
  local n=$1 d=$DIR/cs$1
  mkdir -p "$d/data" "$d/hdd"
  echo "$d/hdd" >"$d/mfshdd.cfg"
  cat >"$d/mfschunkserver.cfg" <<EOF
WORKING_USER = mfs
WORKING_GROUP = mfs
SYSLOG_IDENT = mfschunkserver-$n
DATA_PATH = $d/data
HDD_CONF_FILENAME = $d/mfshdd.cfg
HDD_LEAVE_SPACE_DEFAULT = 64MiB
MASTER_HOST = $MASTER_IP
MASTER_PORT = $A_CS_PORT
MASTER_RECONNECTION_DELAY = 1
BIND_HOST = $MASTER_IP
CSSERV_LISTEN_HOST = $MASTER_IP
CSSERV_LISTEN_PORT = ${CS_PORTS[$((n - 1))]}
EOF
  chown -R mfs:mfs "$d"
}

write_env() {
  cat >"$DIR/cluster.env" <<EOF
MFS_TEST_MASTER=$MASTER_IP
MFS_TEST_PORT=$A_CL_PORT
MFS_TEST_CLI_PORT=$A_CL_PORT
MFS_TEST_PW_PORT=$B_CL_PORT
MFS_TEST_PASSWORD=$PASSWORD
MFS_TEST_CS_COUNT=${#CS_PORTS[@]}
MFS_TEST_CS1_PORT=${CS_PORTS[0]}
MFS_TEST_CS2_PORT=${CS_PORTS[1]}
MFS_TEST_CS1_HDD=$DIR/cs1/hdd
MFS_TEST_CS2_HDD=$DIR/cs2/hdd
MFS_TEST_CLUSTER_DIR=$DIR
EOF
}

# pid of a daemon from its lock file, only if that process still runs with our config.
daemon_pid() { # lockfile cfg
  local pid
  [ -f "$1" ] || return 1
  pid=$(tr -dc 0-9 <"$1" | head -c 10)
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  [[ "$(tr '\0' ' ' <"/proc/$pid/cmdline")" == *" $2 "* ]] || return 1
  echo "$pid"
}

alive() { # pid: running (a zombie counts as gone)
  local st
  st=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "$st" != Z ]
}

# Stop a daemon and its helper processes: SIGNAL, wait up to STOP_TIMEOUT, then SIGKILL.
stop_daemon() { # signal cfg lockfile
  local sig=$1 cfg=$2 lock=$3 pid pids i
  [ -f "$cfg" ] || return 0
  # A daemon started again by a test is not always the one its lock file names: then it is
  # found by its configuration file, which names this cluster's folder.
  pid=$(daemon_pid "$lock" "$cfg") || pid=$(pgrep -o -f -- "-c $cfg( |$)") || return 0
  pids="$pid $(ps -o pid= --ppid "$pid" 2>/dev/null | tr '\n' ' ' || true)"
  kill -"$sig" $pids 2>/dev/null || true
  for ((i = 0; i < STOP_TIMEOUT * 20; i++)); do
    alive "$pid" || break
    sleep 0.05
  done
  if alive "$pid"; then
    log "$cfg: pid $pid did not stop in ${STOP_TIMEOUT}s; killing it"
    kill -KILL $pids 2>/dev/null || true
  fi
}

# Runs a daemon's start command without the caller's descriptors beyond 0-2: a daemon started
# again by a test (from a program under Wine, say) would otherwise keep that program's pipes
# and sockets open for as long as it runs.
detached() { # command...
  (
    for fd in /proc/$BASHPID/fd/*; do
      fd=${fd##*/}
      [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@" </dev/null
  )
}

# MooseFS 3.0 stores its metadata on the hour and removes closed sessions in the same second:
# after a crash (master-kill) its recovery replays that removal onto stored metadata that no
# longer holds the session, fails with "Bad session id" and the master does not start. Removing
# a session that is not there changes nothing, so that entry becomes a harmless one of the
# same version (the root folder's access time) and the start is tried again. The master removes
# every closed session of the hour in that second, so every removal of that second is mended
# at once (one per start was too few after a long run: 19 of them, 3 starts).
mend_changelog() { # master folder name: true when an entry was mended
  local m=$DIR/$1 hit file ver ts
  hit=$(grep -o 'changelog\.[0-9]*\.mfs:[0-9]*: operation ([0-9]*|SESDEL([0-9]*)' "$m/start.log" |
        head -n 1) || return 1
  grep -q 'Bad session id' "$m/start.log" || return 1
  file=${hit%%:*}
  ver=${hit#*:}; ver=${ver%%:*}
  ts=${hit#*(}; ts=${ts%%|*}
  [ -f "$m/data/$file" ] || return 1
  log "$1: changelog $file from entry $ver removes sessions the stored metadata lacks; mended"
  sed -i "s/^\([0-9]*\): $ts|SESDEL([0-9]*)\$/\1: $ts|ACCESS(1)/" "$m/data/$file" &&
    chown mfs:mfs "$m/data/$file"
}

start_master() { # name
  local cfg=$DIR/$1/mfsmaster.cfg try
  if daemon_pid "$DIR/$1/data/.mfsmaster.lock" "$cfg" >/dev/null; then return 0; fi
  if [ -n "${MFS_CLUSTER_DAEMON_LOGS:-}" ]; then
    setsid mfsmaster -a -f -c "$cfg" start >>"$DIR/$1/daemon.log" 2>&1 </dev/null &
    sleep 1; return 0
  fi
  for try in 1 2 3; do
    detached mfsmaster -a -c "$cfg" start >"$DIR/$1/start.log" 2>&1 && return 0
    # Another start of the same master at the same time (a test's clean-up beside heal) makes
    # this one fail: what counts is that the master runs.
    sleep 1
    daemon_pid "$DIR/$1/data/.mfsmaster.lock" "$cfg" >/dev/null && return 0
    mend_changelog "$1" || break
  done
  cat "$DIR/$1/start.log" >&2
  die "$1 did not start"
}

start_cs() { # n
  local cfg=$DIR/cs$1/mfschunkserver.cfg
  [ -f "$cfg" ] || die "no chunk server $1 under $DIR"
  if daemon_pid "$DIR/cs$1/data/.mfschunkserver.lock" "$cfg" >/dev/null; then return 0; fi
  if [ -n "${MFS_CLUSTER_DAEMON_LOGS:-}" ]; then
    setsid mfschunkserver -f -c "$cfg" start >>"$DIR/cs$1/daemon.log" 2>&1 </dev/null &
    sleep 1; return 0
  fi
  detached mfschunkserver -c "$cfg" start >"$DIR/cs$1/start.log" 2>&1 ||
    { cat "$DIR/cs$1/start.log" >&2; die "chunk server $1 did not start"; }
}

signal_cs() { # n signal: the daemon and its helper processes
  local cfg=$DIR/cs$1/mfschunkserver.cfg pid
  pid=$(daemon_pid "$DIR/cs$1/data/.mfschunkserver.lock" "$cfg") || die "chunk server $1 does not run"
  kill -"$2" $pid $(ps -o pid= --ppid "$pid" 2>/dev/null | tr '\n' ' ' || true) ||
    die "chunk server $1: kill -$2 failed"
}

stop_cs() { # n [signal]
  stop_daemon "${2:-TERM}" "$DIR/cs$1/mfschunkserver.cfg" "$DIR/cs$1/data/.mfschunkserver.lock"
}

wait_until() { # seconds description command...
  local end=$((SECONDS + $1)); shift 2
  while :; do
    if "$@"; then return 0; fi
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# After master A (re)started: it answers, lists both chunk servers and knows their space.
wait_master_a_whole() { # what happened, for the messages ("after its restart")
  wait_until "$START_TIMEOUT" "master A" master_answers "$A_CL_PORT" ||
    die "master A does not answer $1"
  wait_until "$START_TIMEOUT" "chunk servers" all_cs_ready ||
    die "master A lists $(ready_cs_count) of ${#CS_PORTS[@]} chunk servers $1"
  wait_until "$START_TIMEOUT" "space" space_known ||
    die "master A reports no available space $1"
}

# Left by every fault command until heal: the cluster may not be whole.
mark_faulted() { : >"$DIR/faulted" && chmod 644 "$DIR/faulted"; }

# Deleting the root qdisc where there is none fails; what counts is that none is left.
lift_lo_limit() {
  tc qdisc del dev lo root 2>/dev/null || true
  case $(tc qdisc show dev lo) in *" tbf "*) die "the loopback limit could not be lifted" ;; esac
}

cs_gone() { ! listed_cs_port "$1"; }
all_cs_ready() { [ "$(ready_cs_count)" -ge "${#CS_PORTS[@]}" ]; }
# mfscli exits with 0 also when no master answers: its rows tell.
master_answers() {
  mfscli -H "$MASTER_IP" -P "$1" -SIG 2>/dev/null | awk -F'\t' '$2 == "master version" {f = 1} END {exit !f}'
}
# A restarted master lists its chunk servers before it has counted their space (and taken
# their chunks): until then it reports no space available.
space_known() { cli -SIG | awk -F'\t' '$2 == "avail space" && $3 + 0 > 0 {f = 1} END {exit !f}'; }

cmd_start() {
  check_namespace
  for b in mfsmaster mfschunkserver mfscli; do
    command -v $b >/dev/null || die "$b not found (install moosefs-master, moosefs-chunkserver, moosefs-cli)"
  done
  [ -f "$EMPTY_META" ] || die "$EMPTY_META missing (moosefs-master package)"
  mkdir -p "$DIR"
  DIR=$(cd "$DIR" && pwd)
  # user mfs must be able to reach its folders below DIR
  chmod 755 "$DIR"
  local p=$DIR
  while p=$(dirname "$p"); [ "$p" != / ]; do
    perm=$(stat -c %A "$p")
    [ "${perm:9:1}" = x ] || [ "${perm:9:1}" = t ] || die "mfs cannot traverse $p (mode $perm)"
  done
  write_master master-a "$A_CL_PORT" "$A_CS_PORT" "$A_ML_PORT" \
    "* / rw,alldirs,admin,maproot=0:0" "* . rw"
  write_master master-b "$B_CL_PORT" "$B_CS_PORT" "$B_ML_PORT" \
    "* / rw,alldirs,admin,maproot=0:0,password=$PASSWORD" "* . rw,password=$PASSWORD"
  write_cs 1
  write_cs 2
  write_env

  local t0=$SECONDS m n
  # Each daemon's "start" returns once it listens; start them side by side.
  for m in master-a master-b; do start_master "$m" & done
  for n in 1 2; do start_cs "$n" & done
  for n in 1 2 3 4; do wait -n || die "a daemon did not start (logs: $DIR/*/start.log)"; done
  wait_until "$START_TIMEOUT" "master A" master_answers "$A_CL_PORT" ||
    die "master A does not answer on $MASTER_IP:$A_CL_PORT"
  wait_until "$START_TIMEOUT" "master B" master_answers "$B_CL_PORT" ||
    die "master B does not answer on $MASTER_IP:$B_CL_PORT"
  if ! wait_until "$START_TIMEOUT" "chunk servers" all_cs_ready; then
    cli -SCS >&2 || true
    die "master A lists $(ready_cs_count) of ${#CS_PORTS[@]} chunk servers after ${START_TIMEOUT}s"
  fi
  log "cluster up in $((SECONDS - t0))s under $DIR"
}

cmd_stop() {
  [ -d "$DIR" ] || return 0
  DIR=$(cd "$DIR" && pwd)
  local n m
  # The cluster is thrown away: no reason to let masters save metadata.
  for n in 1 2; do stop_cs "$n" KILL & done
  for m in master-a master-b; do
    stop_daemon KILL "$DIR/$m/mfsmaster.cfg" "$DIR/$m/data/.mfsmaster.lock" &
  done
  wait
  # A master restarted by a test ("mfsmaster ... restart") is not always the one its lock file
  # names: end every daemon still started from this cluster's folder.
  pkill -KILL -f -- "-c $DIR/" 2>/dev/null || true
  # Only a folder this script made, and never into a mount left below it.
  if [ -f "$DIR/cluster.env" ] && [ -z "${MFS_CLUSTER_KEEP:-}" ]; then
    awk -v d="$DIR/" 'index($5, d) == 1 {print $5}' /proc/self/mountinfo |
      while read -r m; do umount -l "$m" 2>/dev/null || true; done
    rm -rf --one-file-system "$DIR"
  fi
}

cmd_status() {
  check_namespace
  echo "== chunk servers"; cli -SCS || echo "(master A does not answer)"
  echo "== sessions";      cli -SMS || true
}

[ $# -ge 1 ] || usage
cmd=$1; shift
case $cmd in
  start|stop|status)
    DIR=${1:-${MFS_TEST_CLUSTER_DIR:-}}
    [ -n "$DIR" ] || usage
    "cmd_$cmd" ;;
  master-stop|master-kill|master-start|master-freeze|master-thaw)
    DIR=${1:-${MFS_TEST_CLUSTER_DIR:-}}
    [ -n "$DIR" ] || usage
    check_namespace
    m=$DIR/master-a
    case $cmd in master-start|master-thaw) ;; *) mark_faulted ;; esac
    case $cmd in
      master-freeze|master-thaw)
        pid=$(daemon_pid "$m/data/.mfsmaster.lock" "$m/mfsmaster.cfg") || die "master A does not run"
        if [ "$cmd" = master-freeze ]; then kill -STOP "$pid"; else kill -CONT "$pid"; fi ||
          die "master A: $cmd failed" ;;
      master-stop) stop_daemon TERM "$m/mfsmaster.cfg" "$m/data/.mfsmaster.lock" ;;
      master-kill) stop_daemon KILL "$m/mfsmaster.cfg" "$m/data/.mfsmaster.lock" ;;
      master-start) start_master master-a
                    wait_master_a_whole "after ${START_TIMEOUT}s" ;;
    esac ;;
  cs-stop|cs-kill|cs-start|cs-freeze|cs-thaw)
    [ $# -ge 1 ] || usage
    n=$1; DIR=${2:-${MFS_TEST_CLUSTER_DIR:-}}
    [ -n "$DIR" ] || usage
    [ "$n" = 1 ] || [ "$n" = 2 ] || die "chunk server number must be 1 or 2"
    check_namespace
    port=${CS_PORTS[$((n - 1))]}
    case $cmd in cs-stop|cs-kill|cs-freeze) mark_faulted ;; esac
    case $cmd in
      cs-stop) stop_cs "$n"
               wait_until 15 "cs $n gone" cs_gone "$port" ||
                 die "master A still lists chunk server $n after 15s" ;;
      cs-kill) stop_cs "$n" KILL ;;
      cs-freeze) signal_cs "$n" STOP ;;
      cs-thaw) signal_cs "$n" CONT ;;
      cs-start) start_cs "$n"
                wait_until "$START_TIMEOUT" "cs $n" all_cs_ready ||
                  die "chunk server $n not listed after ${START_TIMEOUT}s" ;;
    esac ;;
  lo-limit|lo-unlimit)
    if [ "$cmd" = lo-limit ]; then
      [ $# -ge 1 ] || usage
      rate=$1; shift
      [[ $rate =~ ^[1-9][0-9]{0,4}$ ]] || die "the loopback limit must be a whole number of Mbit/s"
    fi
    DIR=${1:-${MFS_TEST_CLUSTER_DIR:-}}
    [ -n "$DIR" ] || usage
    check_namespace
    if [ "$cmd" = lo-limit ]; then
      mark_faulted
      tc qdisc replace dev lo root tbf rate "${rate}mbit" burst 256kb latency 400ms ||
        die "the loopback could not be limited"
    else
      lift_lo_limit
    fi ;;
  heal)
    DIR=${1:-${MFS_TEST_CLUSTER_DIR:-}}
    [ -n "$DIR" ] || usage
    check_namespace
    lift_lo_limit
    for n in 1 2; do
      if daemon_pid "$DIR/cs$n/data/.mfschunkserver.lock" "$DIR/cs$n/mfschunkserver.cfg" >/dev/null; then
        signal_cs "$n" CONT
      else
        start_cs "$n"
      fi
    done
    if pid=$(daemon_pid "$DIR/master-a/data/.mfsmaster.lock" "$DIR/master-a/mfsmaster.cfg"); then
      kill -CONT "$pid" || true
    fi
    start_master master-a
    wait_master_a_whole "after ${START_TIMEOUT}s (heal)"
    rm -f "$DIR/faulted" ;;
  master-restart)
    DIR=${1:-${MFS_TEST_CLUSTER_DIR:-}}
    [ -n "$DIR" ] || usage
    check_namespace
    detached mfsmaster -a -c "$DIR/master-a/mfsmaster.cfg" restart >"$DIR/master-a/restart.log" 2>&1 ||
      { cat "$DIR/master-a/restart.log" >&2; die "master A did not restart"; }
    wait_master_a_whole "after its restart" ;;
  *) usage ;;
esac
