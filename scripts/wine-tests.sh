#!/usr/bin/env bash
# Runs the tests of one Windows build under Wine, in the build tree's own prefix, with a
# virtual display for the plug-in's windows:
#   scripts/wine-tests.sh win64|win32 [CTEST ARGS...]     e.g. -LE cluster, or -L cluster
# The prefix's wineserver is started before and stopped after, in the same place and on the
# same display as the tests: for win32 that is inside scripts/with-i386.sh, which starts
# 32-bit programs directly or through qemu-user; the first line says which.
# Exit status: ctest's.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)
preset=$1; shift

if [ "$preset" = win32 ] && [ -z "${WINE_TESTS_I386:-}" ]; then
  route=$(scripts/with-i386.sh --route)
  case $route in
    direct) echo "win32: 32-bit Wine runs directly (the kernel runs 32-bit programs)" ;;
    qemu-user) echo "win32: 32-bit Wine runs under qemu-user (the kernel runs no 32-bit code)" ;;
    *) echo "win32: cannot start 32-bit programs here: run scripts/setup.sh" >&2; exit 1 ;;
  esac
  WINE_TESTS_I386=1 exec scripts/with-i386.sh "$BASH" "$0" "$preset" "$@"
fi

# The prefix boots inside the virtual display: Wine's desktop process starts with the boot
# and keeps the display it found then. Booted without one, every window of every test fails
# (error 1400, "no driver could be loaded") until that desktop happens to quit.
if [ -z "${WINE_TESTS_DISPLAY:-}" ]; then
  WINE_TESTS_DISPLAY=1 exec "$root/scripts/with-display.sh" "$BASH" "$0" "$preset" "$@"
fi

# WINEPREFIX, when set, names another prefix (e.g. a second run of one build at the same time).
prefix=${WINEPREFIX:-$root/build/$preset/wineprefix}
export WINEPREFIX=$prefix
scripts/wine-prefix.sh up "$prefix"
# As many tests at a time as this process may use cores (nproc follows taskset): more starve
# the window tests, whose dialogs must show within the robot's patience. The programs share
# one display, so one may take the keyboard focus from another's dialog: a failed test gets
# one more run on its own terms (a real fault fails both). WINE_TESTS_REPEAT replaces that
# rule, e.g. "--repeat until-fail:8" to try a test for flakiness.
ctest --preset "$preset" -j "$(nproc)" ${WINE_TESTS_REPEAT:---repeat until-pass:2} "$@"
status=$?
scripts/wine-prefix.sh down "$prefix"
exit $status
