#!/usr/bin/env bash
# Prints what mirb-judge costs over bare mirb, side by side in one run:
#   1. per test: a trivial test (each side exchanges one line, ends with 0),
#      back to back and after a pause, for bare mirb, a minimal runner with
#      one supervisor (bench/single.cpp), and mirb-judge with groups on and
#      off, isolation none and the default; under Wine mirb.exe against
#      mirb-judge.exe;
#   2. ping-pong: one-line round trips through both, on one core and free;
#   3. scale: many judges at once, tests per second and wrong verdicts;
#   4. how far a CPU-burning contestant gets past a 1000 ms time limit.
# Part 1 also prints what each step of the contestant's sandbox costs
# (namespaces one by one, the root's mounts, the user switch).
# Figures to read, not a test: the machine may be shared and noisy. Times
# are whole runs, timed by bench/timing.cpp from one small process (no
# shell start-up in them). It builds nothing; it uses the native-release
# build and, if there and wine is installed, the win64 build:
#   cmake --preset native-release && cmake --build --preset native-release
#   cmake --preset win64 && cmake --build --preset win64   (optional)
#   bash bench/judge_cost.sh [--quick] [OPTION VALUE]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=201          # back-to-back rounds of the per-test table
paused=25         # rounds after a pause
pause=150         # ms
rounds=100000     # ping-pong round trips
pinned_runs=5
free_runs=3
seconds=2.5       # per scale point
limit_runs=5
wine_runs=11
sandbox_runs=200  # starts of each kind in the isolation's parts
core=$(($(nproc) - 1))
usage() {
  cat <<EOF
usage: bash bench/judge_cost.sh [--quick] [OPTION VALUE]...
  --runs N          back-to-back rounds of the per-test table ($runs)
  --paused N        rounds after a $pause ms pause ($paused)
  --rounds N        ping-pong round trips ($rounds)
  --pinned-runs N   ping-pong runs of each, on one core ($pinned_runs)
  --free-runs N     ping-pong runs of each, unpinned ($free_runs)
  --seconds S       each point of the scale table ($seconds)
  --limit-runs N    runs of each time-limit case ($limit_runs)
  --wine-runs N     rounds under Wine, each way ($wine_runs; 0: none)
  --core C          the core of the pinned ping-pong ($core)
  --quick           a short run (about 50 s): fewer rounds everywhere
EOF
}
while (($#)); do
  case $1 in
    --quick)
      runs=51 paused=9 rounds=20000 pinned_runs=3 free_runs=3 seconds=1
      limit_runs=3 wine_runs=5 sandbox_runs=50
      shift
      continue
      ;;
    --runs) runs=$2 ;;
    --paused) paused=$2 ;;
    --rounds) rounds=$2 ;;
    --pinned-runs) pinned_runs=$2 ;;
    --free-runs) free_runs=$2 ;;
    --seconds) seconds=$2 ;;
    --limit-runs) limit_runs=$2 ;;
    --wine-runs) wine_runs=$2 ;;
    --core) core=$2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  [ $# -ge 2 ] || { usage >&2; exit 2; }
  shift 2
done

bin=$root/build/native-release/bin
for program in mirb mirb-judge bench_time bench_single bench_contestant \
  bench_jury bench_burner adder pinger; do
  if [ ! -x "$bin/$program" ]; then
    echo "judge_cost: $bin/$program is missing; build native-release first" >&2
    exit 1
  fi
done
cd "$bin"

unset MIRB_JUDGE_GROUPS

# The value of `key` in a result.
key() { sed -n "s/^$1: //p" <<<"$2"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Field `name` of the driver's line for `variant`.
field() { awk -v v="$2" -v f="$3" '$1 == v { for (i = 2; i < NF; i += 2) if ($i == f) print $(i + 1) }' <<<"$1"; }
# The driver, with a backstop against a run that never ends.
drive() { timeout 900 "$bin/bench_time" "$@"; }

start=$(date +%s)
as=$([ "$(id -u)" = 0 ] && echo root || echo "uid $(id -u), not root")
echo "judge_cost: $(nproc) cores, kernel $(uname -r), as $as; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  a shared machine: other work runs beside this, so figures move from run to run"

trivial=(./bench_contestant ./bench_jury)
judge=(./mirb-judge --jury exit-code)
# name|environment|command; the names are the driver's, without spaces.
variants=(
  "bare|-|./mirb ${trivial[*]}"
  "single|-|./bench_single ${trivial[*]}"
  "groups,none|-|${judge[*]} --isolation none ${trivial[*]}"
  "groups,auto|-|${judge[*]} ${trivial[*]}"
  "nogroups,none|MIRB_JUDGE_GROUPS=off|${judge[*]} --isolation none ${trivial[*]}"
  "nogroups,auto|MIRB_JUDGE_GROUPS=off|${judge[*]} ${trivial[*]}"
)
groups_label=$([ "$as" = root ] && echo "groups" || echo "groups if it can (not root)")
describe() {
  case $1 in
    bare) echo "bare mirb" ;;
    single) echo "one-supervisor runner (bench_single)" ;;
    groups,none) echo "mirb-judge, $groups_label, --isolation none" ;;
    groups,auto) echo "mirb-judge, $groups_label, isolation default" ;;
    nogroups,none) echo "mirb-judge, GROUPS=off, --isolation none" ;;
    nogroups,auto) echo "mirb-judge, GROUPS=off, isolation default" ;;
  esac
}
# The driver's arguments for every variant, each checked for what it says.
driver_args=()
declare -A isolation
for entry in "${variants[@]}"; do
  IFS='|' read -r name environment command <<<"$entry"
  expected=-
  [[ $name == *,* ]] && expected="verdict: AC"
  ((${#driver_args[@]})) && driver_args+=(---)
  driver_args+=("$name" "$expected")
  [ "$environment" = - ] || driver_args+=("$environment")
  read -ra words <<<"$command"
  driver_args+=("${words[@]}")
  if [[ $name == *,* ]]; then
    # One run first, to read what isolation the result says it had.
    if [ "$environment" = - ]; then
      result=$("${words[@]}" 2>/dev/null || true)
    else
      result=$(env "$environment" "${words[@]}" 2>/dev/null || true)
    fi
    verdict=$(key verdict "$result")
    isolation[$name]="isolation: $(key isolation "$result")"
    [ "$verdict" = AC ] || isolation[$name]="first run: ${verdict:-no result} ($(key message "$result"))"
  fi
done

echo
echo "== 1. per test: a trivial test (one line each way, both end with 0); medians in ms of wall time"
echo "   back to back: $runs alternated rounds; paused: $paused rounds with $pause ms of sleep before each run"
echo "   cpu: user + system of all of the run's processes (wait4), back to back; fastest: the least back-to-back run"
b2b=$(drive time "$runs" 0 "${driver_args[@]}")
after=$(drive time "$paused" "$pause" "${driver_args[@]}")
bare_b=$(field "$b2b" bare wall-median)
bare_p=$(field "$after" bare wall-median)
printf '   %-44s %9s %9s %17s %7s %7s  %s\n' "" "back to" "after" "over bare mirb" "cpu" "fastest" ""
printf '   %-44s %9s %9s %17s %7s %7s  %s\n' "" "back" "pause" "(back / pause)" "" "" ""
for entry in "${variants[@]}"; do
  name=${entry%%|*}
  b=$(field "$b2b" "$name" wall-median)
  p=$(field "$after" "$name" wall-median)
  c=$(field "$b2b" "$name" cpu-median)
  least=$(field "$b2b" "$name" wall-min)
  failed=$(($(field "$b2b" "$name" failed) + $(field "$after" "$name" failed)))
  over=$(awk -v b="$b" -v p="$p" -v bb="$bare_b" -v bp="$bare_p" \
    'BEGIN { printf "%+.2f / %+.2f", b - bb, p - bp }')
  [ "$name" = bare ] && over="-"
  note=${isolation[$name]:-}
  ((failed == 0)) || note="$note; FAILED RUNS: $failed (left out of the medians)"
  printf '   %-44s %9.2f %9.2f %17s %7.2f %7.2f  %s\n' "$(describe "$name")" "$b" "$p" "$over" "$c" "$least" "$note"
done

wine_bin=$root/build/win64/bin
if ((wine_runs > 0)) && command -v wine >/dev/null &&
  [ -f "$wine_bin/mirb-judge.exe" ] && [ -f "$wine_bin/bench_time.exe" ] &&
  [ -f "$wine_bin/bench_contestant.exe" ] && [ -f "$wine_bin/bench_jury.exe" ]; then
  echo "   under Wine (win64 build, timed by bench_time.exe inside Wine): $wine_runs alternated rounds each way"
  wine_args=(mirb - mirb.exe bench_contestant.exe bench_jury.exe ---
    judge "verdict: AC" mirb-judge.exe --jury exit-code bench_contestant.exe bench_jury.exe)
  export WINEDEBUG=-all
  wb=$(cd "$wine_bin" && timeout 900 wine bench_time.exe time "$wine_runs" 0 "${wine_args[@]}" | tr -d '\r')
  wp=$(cd "$wine_bin" && timeout 900 wine bench_time.exe time "$wine_runs" "$pause" "${wine_args[@]}" | tr -d '\r')
  for name in mirb judge; do
    b=$(field "$wb" "$name" wall-median)
    p=$(field "$wp" "$name" wall-median)
    failed=$(($(field "$wb" "$name" failed) + $(field "$wp" "$name" failed)))
    label=$([ "$name" = mirb ] && echo "Wine: bare mirb.exe" || echo "Wine: mirb-judge.exe")
    extra=$(awk -v b="$b" -v p="$p" -v bb="$(field "$wb" mirb wall-median)" \
      -v bp="$(field "$wp" mirb wall-median)" \
      'BEGIN { printf "%+.1f / %+.1f ms, ratio %.2f / %.2f", b - bb, p - bp, b / bb, p / bp }')
    [ "$name" = mirb ] && extra=""
    ((failed == 0)) || extra="$extra; FAILED RUNS: $failed"
    printf '   %-44s %9.1f %9.1f   %s\n' "$label" "$b" "$p" "$extra"
  done
else
  echo "   under Wine: not measured (needs wine and the win64 build with bench_time.exe)"
fi

if [ -x "$bin/mirb_sandbox_bench" ]; then
  echo "   the isolation's parts, each step of one sandboxed start measured where it happens (mirb_sandbox_bench):"
  timeout 600 "$bin/mirb_sandbox_bench" "$sandbox_runs" | sed 's/^/     /'
fi

echo
echo "== 2. ping-pong: $rounds one-line round trips (adder and pinger), mirb-judge (groups, isolation default) against bare mirb"
echo "   wall medians of whole runs, start-up included; runs alternated"
export MIRB_TEST_ROUNDS=$rounds
pp_args=(bare "round trips ok" ./mirb ./adder ./pinger ---
  judge "verdict: AC" ./mirb-judge --jury exit-code --time-limit 600000 --wall-limit 600000 ./adder ./pinger)
for where in pinned free; do
  if [ "$where" = pinned ]; then
    out=$(taskset -c "$core" timeout 900 "$bin/bench_time" time "$pinned_runs" 0 "${pp_args[@]}")
    label="taskset -c $core, $pinned_runs runs each"
  else
    out=$(drive time "$free_runs" 0 "${pp_args[@]}")
    label="unpinned, $free_runs runs each"
  fi
  b=$(field "$out" bare wall-median)
  j=$(field "$out" judge wall-median)
  failed=$(($(field "$out" bare failed) + $(field "$out" judge failed)))
  awk -v b="$b" -v j="$j" -v l="$label" -v f="$failed" 'BEGIN {
    printf "   %-36s bare %8.1f ms   mirb-judge %8.1f ms   ratio %.3f%s\n",
      l, b, j, j / b, f ? sprintf("; FAILED RUNS: %d", f) : "" }'
done
unset MIRB_TEST_ROUNDS

echo
echo "== 3. scale: W workers, each running trivial tests back to back for $seconds s; tests per second, speed-up over 1 worker"
cores=$(nproc)
workers=()
for w in 1 4 8 15; do
  ((w > cores)) && w=$cores
  [[ " ${workers[*]} " == *" $w "* ]] || workers+=("$w")
done
for entry in "bare|-|./mirb ${trivial[*]}" \
  "groups,auto|-|${judge[*]} ${trivial[*]}" \
  "nogroups,auto|MIRB_JUDGE_GROUPS=off|${judge[*]} ${trivial[*]}"; do
  IFS='|' read -r name environment command <<<"$entry"
  read -ra words <<<"$command"
  expected=-
  [[ $name == *,* ]] && expected="verdict: AC"
  args=("$name" "$expected")
  [ "$environment" = - ] || args+=("$environment")
  args+=("${words[@]}")
  one=
  line="   $(printf '%-44s' "$(describe "$name")")"
  for w in "${workers[@]}"; do
    out=$(drive scale "$w" "$seconds" "${args[@]}")
    rate=$(awk -v t="$(field "$out" "$name" tests)" -v s="$(field "$out" "$name" seconds)" 'BEGIN { printf "%.0f", t / s }')
    [ -n "$one" ] || one=$rate
    line+=$(awk -v w="$w" -v r="$rate" -v o="$one" -v x="$(field "$out" "$name" wrong)" \
      'BEGIN { printf "  %2d: %5d/s %5.2fx wrong %d", w, r, r / o, x }')
  done
  echo "$line"
done

echo
echo "== 4. time limit: a contestant burning CPU in T threads, --time-limit 1000; contestant-time - 1000 in ms, $limit_runs runs each"
declare -A over verdicts
cases=("groups 1" "groups 15" "off 1" "off 15")
for ((i = 0; i < limit_runs; i++)); do
  for c in "${cases[@]}"; do
    read -r how threads <<<"$c"
    if [ "$how" = off ]; then
      result=$(MIRB_JUDGE_GROUPS=off "${judge[@]}" --time-limit 1000 ./bench_burner ./bench_jury "$threads" 2>/dev/null || true)
    else
      result=$("${judge[@]}" --time-limit 1000 ./bench_burner ./bench_jury "$threads" 2>/dev/null || true)
    fi
    t=$(key contestant-time "$result")
    over[$c]="${over[$c]:-} $((${t:-1000} - 1000))"
    verdicts[$c]="${verdicts[$c]:-} $(key verdict "$result")/$(key contestant-exit "$result" | tr ' ' '-')"
    isolation[$c]=$(key isolation "$result")
  done
done
for c in "${cases[@]}"; do
  read -r how threads <<<"$c"
  label=$([ "$how" = off ] && echo "GROUPS=off" || echo "$groups_label")
  m=$(tr ' ' '\n' <<<"${over[$c]}" | grep -v '^$' | median)
  seen=$(tr ' ' '\n' <<<"${verdicts[$c]}" | grep -v '^$' | sort | uniq -c | awk '{ printf " %dx %s", $1, $2 }')
  printf '   %-28s %2d thread(s): median %s ms  (runs:%s)  verdict/exit:%s  isolation: %s\n' \
    "$label" "$threads" "$(awk -v m="$m" 'BEGIN { printf "%+6d", m }')" "${over[$c]}" "$seen" "${isolation[$c]}"
done

echo
echo "judge_cost: took $(($(date +%s) - start)) s; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
