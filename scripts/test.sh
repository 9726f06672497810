#!/usr/bin/env bash
# Sets up a Debian machine, builds the native runner (with sanitizers, and
# the static release build), both Windows runners and the fuzz target, and
# runs every test in one CTest run: native unit, end-to-end and soak tests
# for both native builds, the same end-to-end and soak tests for both
# Windows runners under Wine, and a minute of fuzzing. The release archives
# hold the win64, win32 and native-release runners tested here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/prepare-wine.sh
bash scripts/build.sh native native-release win64 win32 fuzz
# One CTest run over the five builds, so that one summary covers them.
printf 'subdirs("native" "native-release" "win64" "win32" "fuzz")\n' > build/CTestTestfile.cmake
export WINEDEBUG=-all
ctest --test-dir build --output-on-failure -j4
