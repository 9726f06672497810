# Runs the VM's tests as the host's user: the ones given, then the
# destructive ones in a run of their own; ends with 0 when both passed.
. /mirb/config
bin=/mirb/bin
started=$(date +%s)
"$bin/mirb_judge_e2e" "--gtest_filter=$FILTER"
first=$?
"$bin/mirb_judge_e2e" "--gtest_filter=$DESTRUCTIVE_FILTER"
second=$?
echo "mirb-vm: tests took $(($(date +%s) - started)) s: exit $first, destructive exit $second"
[ "$first" -eq 0 ] && [ "$second" -eq 0 ]
