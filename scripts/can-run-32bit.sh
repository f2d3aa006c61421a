#!/usr/bin/env bash
# Exit 0 when this machine can start 32-bit x86 programs (32-bit Wine needs it); some kernels
# ship with IA-32 emulation switched off.
/lib/ld-linux.so.2 --version >/dev/null 2>&1
