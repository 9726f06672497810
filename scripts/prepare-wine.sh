#!/usr/bin/env bash
# Makes Wine's prefix once, before anything runs Windows programs in
# parallel: the first start in a new prefix takes seconds and must not race.
set -euo pipefail
export WINEDEBUG=-all
timeout 300 wineboot -i >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true
