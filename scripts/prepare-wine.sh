#!/usr/bin/env bash
# Makes Wine's prefix once, before anything runs Windows programs in
# parallel: the first start in a new prefix takes seconds and must not race.
# Turns Wine's crash debugger off in both registry views: otherwise a
# crashing program has its register dump written into its own standard
# output (for a contestant, the pipe its jury reads) instead of simply
# ending with 0xC0000005, as on Windows with its error boxes turned off.
set -euo pipefail
export WINEDEBUG=-all
timeout 300 wineboot -i >/dev/null 2>&1 || true
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
for view in 64 32; do
  timeout 120 wine reg add "$key" /v Debugger /d false /f "/reg:$view" \
    >/dev/null 2>&1 || echo "prepare-wine: could not turn the crash debugger off (/reg:$view)" >&2
done
wineserver -w 2>/dev/null || true
