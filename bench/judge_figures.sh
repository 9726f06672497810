#!/usr/bin/env bash
# Prints mirb-judge's figures natively, against the same programs measured
# directly (bench/judge_measure.cpp: fork, exec, wait4), and the cost of
# mirb-judge around a ping-pong through bare mirb. Figures to read, not a
# test; it builds nothing, and uses the native-release build:
#   cmake --preset native-release && cmake --build --preset native-release
#   bash bench/judge_figures.sh [runs] [ping-pong rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
rounds=${2:-100000}
bin=$PWD/build/native-release/bin
for program in mirb mirb-judge judge_measure jc_burn jc_touch jc_good \
  jc_testlib adder pinger; do
  if [ ! -x "$bin/$program" ]; then
    echo "judge_figures: $bin/$program is missing; build native-release first" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'secret 41\n' > plain.txt
printf 'secret 41\nburn 2000\n' > burn.txt
printf 'secret 41\nhog 300\n' > hog.txt

# The value of `key` in a result.
key() { sed -n "s/^$1: //p" <<<"$2"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Whether $1 is within $3 percent or $4 units of $2.
within() {
  awk -v a="$1" -v b="$2" -v p="$3" -v u="$4" 'BEGIN {
    d = a - b; if (d < 0) d = -d
    print (d <= b * p / 100 || d <= u) ? "yes" : "NO" }'
}

judge() { "$bin/mirb-judge" "$@"; }

echo "== contestant spinning for 600 ms of processor time ($runs runs each, alternated)"
: > judged.txt
: > direct.txt
for ((i = 0; i < runs; i++)); do
  result=$(JC_BURN_MS=600 judge --wall-limit 20000 "$bin/jc_burn" "$bin/jc_testlib" plain.txt out.txt)
  [ "$(key verdict "$result")" = AC ] || { echo "unexpected result:"; echo "$result"; exit 1; }
  key contestant-time "$result" >> judged.txt
  JC_BURN_MS=600 "$bin/judge_measure" "$bin/jc_burn" | awk '{ print $2 }' >> direct.txt
done
j=$(median < judged.txt)
d=$(median < direct.txt)
echo "  mirb-judge contestant-time: $(tr '\n' ' ' < judged.txt)-> median $j ms"
echo "  measured directly (wait4):  $(tr '\n' ' ' < direct.txt)-> median $d ms"
echo "  difference $((j - d)) ms; within 5 % or 20 ms of direct: $(within "$j" "$d" 5 20); of 600 ms: $(within "$j" 600 5 20)"

echo "== contestant touching 100 MiB ($runs runs each, alternated)"
: > judged.txt
: > direct.txt
for ((i = 0; i < runs; i++)); do
  result=$(JC_TOUCH_MIB=100 judge --memory-limit 256 "$bin/jc_touch" "$bin/jc_testlib" plain.txt out.txt)
  [ "$(key verdict "$result")" = AC ] || { echo "unexpected result:"; echo "$result"; exit 1; }
  key contestant-memory "$result" >> judged.txt
  JC_TOUCH_MIB=100 "$bin/judge_measure" "$bin/jc_touch" | awk '{ print $4 }' >> direct.txt
done
j=$(median < judged.txt)
d=$(median < direct.txt)
echo "  mirb-judge contestant-memory: $(tr '\n' ' ' < judged.txt)-> median $j KiB"
echo "  ru_maxrss measured directly:  $(tr '\n' ' ' < direct.txt)-> median $d KiB"
echo "  difference $((j - d)) KiB; within 5 % of direct: $(within "$j" "$d" 5 0); of 102400 KiB: $(within "$j" 102400 5 0)"

echo "== jury burning 2 s of processor time, idle contestant with a 1 s limit"
result=$(judge --time-limit 1000 --wall-limit 20000 "$bin/jc_good" "$bin/jc_testlib" burn.txt out.txt 2>/dev/null)
verdict=$(key verdict "$result")
echo "  verdict $verdict, contestant-time $(key contestant-time "$result") ms, jury-time $(key jury-time "$result") ms; not TLE: $([ "$verdict" != TLE ] && echo yes || echo NO)"

echo "== jury taking 300 MiB, contestant with a 64 MiB limit"
result=$(judge --memory-limit 64 "$bin/jc_good" "$bin/jc_testlib" hog.txt out.txt 2>/dev/null)
verdict=$(key verdict "$result")
echo "  verdict $verdict, contestant-memory $(key contestant-memory "$result") KiB, jury-memory $(key jury-memory "$result") KiB; not MLE: $([ "$verdict" != MLE ] && echo yes || echo NO)"

echo "== ping-pong, $rounds one-line round trips: bare mirb and mirb-judge, $runs runs each, alternated"
now() { date +%s%N; }
: > bare.txt
: > judged.txt
cd "$bin"
export MIRB_TEST_ROUNDS=$rounds
for ((i = 0; i < runs; i++)); do
  for which in bare judged; do
    if (( i % 2 )); then which=$([ "$which" = bare ] && echo judged || echo bare); fi
    start=$(now)
    if [ "$which" = bare ]; then
      ./mirb adder pinger 2> "$work/err.txt"
      grep -q "round trips ok" "$work/err.txt" || { echo "bare run failed"; cat "$work/err.txt"; exit 1; }
    else
      result=$(./mirb-judge --jury exit-code --time-limit 600000 ./adder ./pinger 2>/dev/null)
      [ "$(key verdict "$result")" = AC ] || { echo "unexpected result:"; echo "$result"; exit 1; }
    fi
    echo $(( ($(now) - start) / 1000000 )) >> "$work/$which.txt"
  done
done
b=$(median < "$work/bare.txt")
j=$(median < "$work/judged.txt")
echo "  bare mirb:  $(tr '\n' ' ' < "$work/bare.txt")-> median $b ms"
echo "  mirb-judge: $(tr '\n' ' ' < "$work/judged.txt")-> median $j ms"
# Each run of mirb-judge against the bare run next to it, as the machine's
# load drifts; the median of those ratios and the ratio of the medians.
paired=$(paste "$work/judged.txt" "$work/bare.txt" | awk '{ print $1 / $2 }' | median)
awk -v b="$b" -v j="$j" -v p="$paired" 'BEGIN {
  printf "  ratio of medians %.3f, median of paired ratios %.3f; within 5 %%: %s\n",
    j / b, p, (p <= 1.05) ? "yes" : "NO" }'
