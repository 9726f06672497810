#!/usr/bin/env bash
# Sets up a Debian machine, builds the runner and the bundled example
# (natively and for Windows), and plays the example: a good and a bad
# contestant against the jury, natively and through mirb.exe under Wine,
# and the same judged by mirb-judge.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/prepare-wine.sh
bash scripts/build.sh native-release win64
export WINEDEBUG=-all

play() {
  local folder=$1 runner=$2 contestant=$3 jury=$4
  echo "== $runner $contestant $jury  (in $folder)"
  (cd "$folder" && rm -f verdict.txt && "${@:5}" "./$runner" "$contestant" "$jury"
   echo "runner's exit code: $?"; echo "verdict.txt: $(cat verdict.txt)")
  echo
}

judge() {
  local folder=$1 judge=$2 contestant=$3 jury=$4
  echo "== $judge $contestant $jury  (in $folder)"
  (cd "$folder" && "${@:5}" "./$judge" "./$contestant" "./$jury" 2>/dev/null
   echo "mirb-judge's exit code: $?")
  echo
}

play build/native-release/example mirb good jury
play build/native-release/example mirb bad jury
play build/win64/example mirb.exe good.exe jury.exe wine
play build/win64/example mirb.exe bad.exe jury.exe wine
# The same test judged: the verdict, and each side's figures.
judge build/native-release/example mirb-judge good jury
judge build/native-release/example mirb-judge bad jury
judge build/win64/example mirb-judge.exe good.exe jury.exe wine
