#!/usr/bin/env bash
# Sets up a Debian machine, builds the native runner (with sanitizers),
# both Windows runners and the fuzz target, and runs every test in one
# CTest run: native unit, end-to-end and soak tests, the same end-to-end
# and soak tests for both Windows runners under Wine, and a minute of
# fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/prepare-wine.sh
bash scripts/build.sh native win64 win32 fuzz
# One CTest run over the four builds, so that one summary covers them.
printf 'subdirs("native" "win64" "win32" "fuzz")\n' > build/CTestTestfile.cmake
export WINEDEBUG=-all
ctest --test-dir build --output-on-failure -j4
