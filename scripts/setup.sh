#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine (run as root).
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

pkgs_native=(cmake g++ make googletest libgtest-dev zlib1g-dev python3 binutils
             g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
             xvfb xauth x11-utils iproute2 procps
             moosefs-master moosefs-chunkserver moosefs-cli moosefs-client fuse3)
pkgs_wine=(wine wine64 wine32:i386)

missing=()
for p in "${pkgs_native[@]}" "${pkgs_wine[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Where the kernel runs no 32-bit code at all (IA-32 emulation off), the 32-bit Wine that runs
# the win32 tests starts under qemu-user instead (scripts/with-i386.sh). Debian 12's own
# qemu 7.2 spends about a minute of CPU on each Wine start; 10.x from bookworm-backports does not.
qemu_ok() {
  local v
  v=$(dpkg-query -W -f='${Status} ${Version}' qemu-user 2>/dev/null) || return 1
  case $v in "install ok installed "*) ;; *) return 1 ;; esac
  v=${v##* }; v=${v#*:}
  [ "${v%%.*}" -ge 10 ] 2>/dev/null && [ -f /usr/share/qemu/binfmt.d/qemu-i386.conf ]
}
debian_uri() {  # the URI this machine already takes bookworm from
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""} /(^|\n)Suites:([^\n]* )?bookworm( |\n|$)/ {
           if (match($0, /(^|\n)URIs: *[^ \n]+/)) { u = substr($0, RSTART, RLENGTH);
             sub(/^\n?URIs: */, "", u); print u; exit } }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }'
  done
}
if ! bash "$(dirname "$0")/can-run-32bit.sh" && ! qemu_ok; then
  export DEBIAN_FRONTEND=noninteractive
  if ! grep -rqsE '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    uri=$(debian_uri | head -n 1)
    [ -n "$uri" ] || { echo "setup: no Debian bookworm source found for bookworm-backports" >&2; exit 1; }
    echo "deb $uri bookworm-backports main" >/etc/apt/sources.list.d/bookworm-backports.list
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user
  qemu_ok || { echo "setup: qemu-user 10 or newer did not install from bookworm-backports" >&2; exit 1; }
fi

# The mingw "-posix" compilers give std::thread and std::mutex.
for c in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix; do
  command -v "$c" >/dev/null || { echo "setup: $c missing" >&2; exit 1; }
done
echo "setup: all tools present"
