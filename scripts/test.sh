#!/usr/bin/env bash
# Runs every test: the Linux build under ASan/UBSan, both Windows builds under Wine (with a
# virtual display for the plug-in's windows; 32-bit Wine under qemu-user where the kernel runs
# no 32-bit code, see scripts/with-i386.sh), then the cluster-labelled tests of the Linux and
# Windows builds against a throw-away MooseFS cluster in a private network namespace.
# Builds first when needed (scripts/build.sh). Exit status: 0 only when everything passed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
t0=$SECONDS
mkdir -p build  # the build's log stays in this tree: other trees may be testing at the same time
bash scripts/build.sh >build/build.log 2>&1 || { tail -50 build/build.log; echo "build failed"; exit 1; }
echo "=== build: done in $((SECONDS - t0)) s"

failed=()
run() {  # name, command...: runs one part, says how long it took
  local name=$1 t0=$SECONDS; shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: passed in $((SECONDS - t0)) s"
  else
    failed+=("$name")
    echo "=== $name: FAILED after $((SECONDS - t0)) s"
  fi
}

# The unit tests of the three builds, one build after the other, with $1 tests at a time; $2,
# when given, names the Wine prefix of each build's leg (build/PRESET/$2).
unit_legs() {
  local jobs=$1 prefix=${2:-}
  run "native" ctest --preset native -LE cluster -j "$jobs"
  for preset in win64 win32; do
    if [ -n "$prefix" ]; then
      run "$preset" env WINEPREFIX="$PWD/build/$preset/$prefix" WINE_TESTS_JOBS="$jobs" \
        scripts/wine-tests.sh "$preset" -LE cluster
    else
      run "$preset" env WINE_TESTS_JOBS="$jobs" scripts/wine-tests.sh "$preset" -LE cluster
    fi
  done
}
# Two clusters at once, each in its own namespace: the 32-bit leg, slow under qemu-user, beside
# the other two, which mostly wait on the cluster. Each leg keeps its cluster to itself, as
# its tests stop, restart and reconfigure the daemons.
cluster_legs() {
  DOLMEN_CLUSTER_LEGS="native win64" scripts/with-cluster.sh scripts/cluster-tests.sh >build/cluster-a.log 2>&1 &
  local a=$!
  DOLMEN_CLUSTER_LEGS="win32" scripts/with-cluster.sh scripts/cluster-tests.sh >build/cluster-b.log 2>&1 &
  local b=$! ra rb
  wait $a; ra=$?
  wait $b; rb=$?
  cat build/cluster-a.log build/cluster-b.log
  [ $ra = 0 ] && [ $rb = 0 ]
}
# Both clusters write chunk files into /tmp (about 8 GB together): say so once, plainly,
# instead of letting their tests fail one by one on a full disk.
free_gb=$(( $(df -Pk /tmp | awk 'NR == 2 {print $4}') / 1048576 ))
if [ "$free_gb" -lt 10 ]; then
  unit_legs "$(nproc)"
  echo "=== cluster: NOT STARTED: only $free_gb GB free in /tmp; the two test clusters need about 10 GB"
  failed+=("cluster (disk)")
elif [ "$(nproc)" -ge 6 ]; then
  # Cores to spare: the cluster part, which mostly waits on its daemons and the plug-in's
  # pauses, runs beside the unit tests, and those take half the cores. Their Wine prefixes
  # are their own: a prefix's server makes every socket of its programs in the network
  # namespace it was started in, and the cluster legs run in namespaces of their own.
  echo "=== cluster: started beside the unit tests (its output follows them)"
  t1=$SECONDS
  cluster_legs >build/cluster.log 2>&1 &
  cluster=$!
  unit_legs $(( $(nproc) / 2 )) wineprefix-unit
  wait $cluster
  rc=$?
  cat build/cluster.log
  if [ $rc = 0 ]; then
    echo "=== cluster: passed in $((SECONDS - t1)) s"
  else
    failed+=("cluster")
    echo "=== cluster: FAILED after $((SECONDS - t1)) s"
  fi
else
  unit_legs "$(nproc)"
  run "cluster" cluster_legs
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
