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

run "native" ctest --preset native -LE cluster -j "$(nproc)"
for preset in win64 win32; do
  run "$preset" scripts/wine-tests.sh "$preset" -LE cluster
done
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
  echo "=== cluster: NOT STARTED: only $free_gb GB free in /tmp; the two test clusters need about 10 GB"
  failed+=("cluster (disk)")
else
  run "cluster" cluster_legs
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
