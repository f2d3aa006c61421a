#!/usr/bin/env bash
# Prints the Windows presets whose tests this machine can run under Wine: win64 always, win32
# only where the kernel starts 32-bit programs (elsewhere a note goes to standard error).
echo win64
if "$(dirname "$0")/can-run-32bit.sh"; then
  echo win32
else
  echo "note: this kernel runs no 32-bit programs (IA-32 emulation off): win32 tests not run, only built" >&2
fi
