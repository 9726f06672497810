#!/usr/bin/env bash
# Prints the benchmark figures: the native runner (Linux) and both Windows
# runners under Wine, each against a minimal launcher of the benchmark's
# own (and, natively, against a relay that copies every byte), side by
# side in one run; then the stripped size of each mirb.exe.
#
#   bash bench/run.sh [native rounds] [wine rounds] [pairs] [start-up pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
native_rounds=${1:-200000}
wine_rounds=${2:-100000}
pairs=${3:-5}
start_pairs=${4:-30}

bash scripts/setup.sh
bash scripts/prepare-wine.sh
bash scripts/build.sh native-release win64 win32 >/dev/null
export WINEDEBUG=-all

echo "== native (Linux)"
build/native-release/bin/mirb_bench "$native_rounds" "$pairs" "$start_pairs"
for bits in 64 32; do
  echo "== win$bits under Wine"
  wine "build/win$bits/bin/mirb_bench.exe" "$wine_rounds" "$pairs" "$start_pairs"
done

echo "== size of mirb.exe, stripped"
for target in x86_64 i686; do
  case $target in x86_64) dir=win64 ;; *) dir=win32 ;; esac
  stripped=$(mktemp)
  "$target-w64-mingw32-strip" -o "$stripped" "build/$dir/bin/mirb.exe"
  echo "  $dir: $(stat -c %s "$stripped") bytes"
  rm -f "$stripped"
done
