#!/usr/bin/env bash
# Runs a command that starts 32-bit x86 programs (32-bit Wine), on any x86-64 kernel:
#   scripts/with-i386.sh COMMAND [ARGS...]
#   scripts/with-i386.sh --route     prints how 32-bit programs start here, or fails
#
# Where the kernel runs 32-bit programs, COMMAND runs as it is ("direct"). Where it runs no
# 32-bit code at all (IA-32 emulation off: even Wine's WoW64 mode dies on its first 32-bit
# instruction), COMMAND runs in a private user and mount namespace with a binfmt_misc of its own
# (Linux 6.7 or newer) in which qemu-i386 (qemu-user 10, see scripts/setup.sh) starts every
# i386 ELF program ("qemu-user"). Nothing outside the namespace changes, and nested calls run
# straight through. Costs about 0.3 s more per Wine process.
#
# Mind: a persistent wineserver started inside outlives the namespace; stop it inside COMMAND
# (scripts/wine-prefix.sh down). The namespace cannot be made inside a chroot (EPERM): call
# this before entering one. Inside scripts/with-cluster.sh's namespace it works as root.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
conf=/usr/share/qemu/binfmt.d/qemu-i386.conf
die() { echo "with-i386: $*" >&2; exit 1; }

qemu_route_ok() {
  [ -r "$conf" ] && [ -x /usr/bin/qemu-i386 ] && command -v unshare >/dev/null
}

if [ -n "${WITH_I386_INNER:-}" ]; then
  unset WITH_I386_INNER
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    die "cannot mount a binfmt_misc of this namespace (needs Linux 6.7 or newer)"
  # The package's line: its own interpreter path, flags OPF (F: opened now, so the
  # registration holds whatever the command later mounts).
  head -n 1 "$conf" >/proc/sys/fs/binfmt_misc/register || die "cannot register qemu-i386"
  "$here/can-run-32bit.sh" || die "qemu-i386 registered, yet 32-bit programs do not start"
  # Tests learn that the cluster's daemons (user mfs) are out of this namespace's reach.
  export DOLMEN_I386_NAMESPACE=1
  exec "$@"
fi

route=
if "$here/can-run-32bit.sh"; then
  route=direct
elif qemu_route_ok; then
  route=qemu-user
fi

if [ "${1:-}" = --route ]; then
  [ -n "$route" ] || { echo "none"; exit 1; }
  echo "$route"
  exit 0
fi
[ $# -ge 1 ] || die "usage: $0 COMMAND [ARGS...] | --route"

case $route in
  direct) exec "$@" ;;
  qemu-user)
    # --fork: the mount needs a child in the new namespaces; its exit status is passed on.
    WITH_I386_INNER=1 exec unshare --user --map-root-user --mount --propagation private --fork \
      -- "$BASH" "$0" "$@"
    die "unshare failed" ;;
  *) die "this kernel runs no 32-bit programs and qemu-user 10 is missing (run scripts/setup.sh)" ;;
esac
