# Figures to read, not a test (the VM's "figures" host, root on a unified
# hierarchy with the memory controller): mirb-judge's contestant-memory for
# a contestant touching 100 MiB beside wait4's ru_maxrss of the same
# program, and an end by memory.max.
bin=/mirb/bin
cd /tmp
printf 'secret 41\n' > plain.txt
key() { sed -n "s/^$1: //p"; }
judge() { "$bin/mirb-judge" "$@" "$bin/jc_touch" "$bin/jc_testlib" plain.txt out.txt 2> /dev/null; }
for where in / /leaf; do
  if [ "$where" = /leaf ]; then
    # A leaf that holds the judge itself: no controller can be enabled
    # below a group with processes.
    mkdir /sys/fs/cgroup/leaf
    echo $$ > /sys/fs/cgroup/leaf/cgroup.procs
  fi
  echo "== mirb-judge in the group $(cut -d: -f3 /proc/self/cgroup) (controllers below it: $(cat /sys/fs/cgroup$where/cgroup.subtree_control | tr -d '\n'))"
  for i in 1 2 3; do
    judged=$(JC_TOUCH_MIB=100 judge --memory-limit 256 | key contestant-memory)
    direct=$(JC_TOUCH_MIB=100 "$bin/judge_measure" "$bin/jc_touch" | awk '{ print $4 }')
    echo "  touching 100 MiB: mirb-judge contestant-memory $judged KiB, wait4 ru_maxrss $direct KiB"
  done
  echo "  touching 200 MiB under --memory-limit 64:"
  JC_TOUCH_MIB=200 judge --memory-limit 64 --wall-limit 20000 | sed 's/^/    /'
done
echo $$ > /sys/fs/cgroup/cgroup.procs
echo "== kernel lines of memory.max ends:"
dmesg | grep -i -E "memory cgroup out of memory|oom-kill" | sed 's/^/  /'
