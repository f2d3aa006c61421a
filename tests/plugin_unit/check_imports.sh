#!/bin/sh
# Usage: check_imports.sh OBJDUMP DLL
# Fails when the DLL imports anything but the system DLLs a bare Windows has, or when an
# export of the host interface is missing or carries a decorated name.
objdump=$1
dll=$2
status=0
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no import table read from $dll"; exit 1; }
for name in $imports; do
  case $name in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|comctl32.dll|ws2_32.dll|msvcrt.dll) ;;
    api-ms-win-crt-*.dll|ucrtbase.dll) ;;
    *) echo "not a system DLL: $name"; status=1 ;;
  esac
done
exports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z_@0-9]*\)$/\1/p')
for name in FsInit FsInitW FsGetDefRootName FsSetDefaultParams; do
  echo "$exports" | grep -qx "$name" || { echo "export missing or decorated: $name"; status=1; }
done
if echo "$exports" | grep -q '@'; then echo "decorated export names: $exports"; status=1; fi
[ $status -eq 0 ] && echo "imports: $imports"
exit $status
