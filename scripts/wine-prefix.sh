#!/usr/bin/env bash
# wine-prefix.sh up|down PREFIX: starts a persistent wineserver for PREFIX and boots it, or
# stops it. The server's output goes nowhere: a server holding CTest's pipes open would keep
# CTest waiting for ever. Booting first makes every later program start in about 60 ms.
set -u
cmd=$1
export WINEPREFIX=$2 WINEDEBUG=-all
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver32
case "$cmd" in
  up)
    mkdir -p "$WINEPREFIX"
    # In the foreground: the server detaches by itself once its socket is up. Started in the
    # background it races the wineboot below, which may then start a server of its own that
    # quits a few seconds after its last client - and a program connecting just then hangs.
    "$server" -p </dev/null >/dev/null 2>&1
    if [ -x /usr/lib/wine/wine64 ]; then boot=/usr/lib/wine/wine64; else boot=wine; fi
    WINEDLLOVERRIDES=mscoree,mshtml= "$boot" wineboot </dev/null >/dev/null 2>&1
    # Unmanaged windows: without a window manager each closing window otherwise waits ~2 s.
    # Set here, before any test runs: a process that sees the value change cannot open windows.
    "$boot" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
      </dev/null >/dev/null 2>&1
    ;;
  down)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
exit 0
