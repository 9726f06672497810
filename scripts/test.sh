#!/usr/bin/env bash
# Sets up a Debian machine, builds the native runner (with sanitizers) and
# both Windows runners, and runs every test: native unit and end-to-end
# tests, and the Windows end-to-end tests under Wine, in one CTest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/prepare-wine.sh
bash scripts/build.sh native win64 win32
# One CTest run over the three builds, so that one summary covers them.
printf 'subdirs("native" "win64" "win32")\n' > build/CTestTestfile.cmake
export WINEDEBUG=-all
ctest --test-dir build --output-on-failure -j4
