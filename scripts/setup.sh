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

# The mingw "-posix" compilers give std::thread and std::mutex.
for c in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix; do
  command -v "$c" >/dev/null || { echo "setup: $c missing" >&2; exit 1; }
done
echo "setup: all tools present"
