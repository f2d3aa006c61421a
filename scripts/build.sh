#!/usr/bin/env bash
# Sets the machine up (scripts/setup.sh) and builds every configuration: the Linux build of the
# client library and its tests, and both Windows builds, which make the deliverables
# build/win64/dolmex.wfx64 and build/win32/dolmen.wfx.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in native win64 win32; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
ls -l build/win64/dolmex.wfx64 build/win32/dolmen.wfx 2>/dev/null || true
