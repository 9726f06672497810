#!/usr/bin/env bash
# Runs mirb-judge's Linux end-to-end tests in a small qemu VM (software
# emulation), on a host this machine is not: the Debian kernel, a busybox
# initramfs, and the native-release programs of a build tree.
#   scripts/vm/run-vm-tests.sh BIN_DIR WORK_DIR HOST [FILTER]
# HOST is one of
#   cgroup2-root  root, a unified hierarchy with +cpu +memory +pids
#   delegated     uid 1000 in a delegated subtree, as Delegate=yes gives
#   no-cgroups    no control group hierarchy mounted at all
#   figures       root on the unified hierarchy: memory figures to read
# FILTER (a gtest filter) replaces the host's own. Prints the VM's serial
# console; exits with the tests' own code, or 77 with the reason where the
# VM cannot boot here (no qemu, no kernel, no busybox).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 BIN_DIR WORK_DIR HOST [FILTER]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
work=$2
host=$3
filter=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# Guest seconds the whole boot may take before it is ended; CTest's own
# limit is above it.
limit=${MIRB_VM_TIMEOUT:-400}

skip() {
  echo "mirb-vm: skipped: $*"
  exit 77
}

case $host in
  cgroup2-root | delegated | no-cgroups | figures) ;;
  *) echo "mirb-vm: unknown host $host" >&2; exit 2 ;;
esac

# The tests of each host: all of the judge's Linux end-to-end tests but
# the option parsing (the same on every host) and the search for itself
# (it needs bash and util-linux's unshare, as do the runs with read-only
# groups, which skip themselves here: the no-cgroups host is that way).
# Left out everywhere, as software emulation is too slow for them: touching
# 256 MiB within the default second of processor time, a jury touching
# 300 MiB within its default 3 s, an idle contestant's start-up within
# 100 ms of processor time (it takes 40 to 110 ms there); and without
# groups, a contestant touching 64 MiB within the default second (under
# load it takes about that long, and TLE comes first).
# The destructive cases run last, in a run of their own, so that what they
# break cannot spill into the others.
excluded='Judge/BadOption.*:Judge/OwnLookup.*'
excluded+=':*/HungryContestantAtTheDefaultMemoryLimit:*/HungryJury'
excluded+=':*/SleepingContestantAtTheWallLimit:*/BurningJuryIdleContestant'
destructive_filter='Destructive.*'
[ "$host" = no-cgroups ] && excluded+=':*/HungryContestant'
default_filter="*-Destructive.*:$excluded"
[ -n "$filter" ] || filter=$default_filter

qemu=$(command -v qemu-system-x86_64 || true)
[ -n "$qemu" ] || skip "no qemu-system-x86_64 (Debian: qemu-system-x86)"
kernel=$(ls -1v /boot/vmlinuz-* 2>/dev/null | tail -n 1 || true)
[ -n "$kernel" ] || skip "no kernel in /boot (Debian: linux-image-amd64)"
[ -r "$kernel" ] || skip "$kernel cannot be read by uid $(id -u)"
busybox=""
for candidate in /bin/busybox /usr/bin/busybox; do
  if [ -x "$candidate" ] && ! LC_ALL=C readelf -l "$candidate" 2>/dev/null |
    grep -q "program interpreter"; then
    busybox=$candidate
    break
  fi
done
[ -n "$busybox" ] || skip "no statically linked busybox (Debian: busybox-static)"
command -v readelf > /dev/null || skip "no readelf (Debian: binutils)"
for program in mirb mirb-judge mirb_judge_e2e jc_testlib blaster judge_measure; do
  [ -x "$bin/$program" ] || { echo "mirb-vm: $bin/$program is missing" >&2; exit 1; }
done

# ---- the initramfs ---------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,mnt,mirb/bin}
cp "$busybox" "$root/bin/busybox"
programs=(mirb mirb-judge mirb_judge_e2e blaster judge_measure)
for path in "$bin"/jc_*; do programs+=("$(basename "$path")"); done
for program in "${programs[@]}"; do
  cp "$bin/$program" "$root/mirb/bin/"
done
# What the dynamically linked ones need, with their loader, at the paths
# they name.
for program in "${programs[@]}"; do
  if LC_ALL=C readelf -l "$bin/$program" | grep -q "program interpreter"; then
    ldd "$bin/$program" | awk '/=> \// { print $3 } /^\t\// { print $1 }'
  fi
done | sort -u | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
cp "$here/init.sh" "$root/init"
cp "$here/delegated.sh" "$here/tests.sh" "$here/figures.sh" "$root/mirb/"
chmod 755 "$root/init"
printf 'root:x:0:0:root:/root:/bin/sh\ntester:x:1000:1000:tester:/tmp:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\ntester:x:1000:\n' > "$root/etc/group"
{
  printf 'HOST=%q\n' "$host"
  printf 'FILTER=%q\n' "$filter"
  printf 'DESTRUCTIVE_FILTER=%q\n' "$destructive_filter"
} > "$root/mirb/config"
(cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2> /dev/null) > "$work/initramfs.cpio"

# ---- the boot --------------------------------------------------------------
console=$work/console.log
: > "$console"
start=$(date +%s)
set +e
timeout --kill-after=10 "$limit" "$qemu" -accel tcg -cpu max -smp 2 -m 1536 \
  -nodefaults -display none -no-reboot -monitor none \
  -serial "file:$console" \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 rdinit=/init quiet panic=-1 oops=panic" \
  > "$work/qemu.out" 2>&1
status=$?
set -e
seconds=$(($(date +%s) - start))
tr -d '\r' < "$console"
echo "mirb-vm: qemu ended with $status after $seconds s ($(basename "$kernel"), host $host)"
if ! grep -q "^mirb-vm: booted" "$console"; then
  cat "$work/qemu.out"
  if [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && [ "$status" -ne 137 ]; then
    skip "qemu could not start the VM: $(head -c 400 "$work/qemu.out" | tr '\n' ' ')"
  fi
  echo "mirb-vm: the VM never ran its init"
  exit 1
fi
result=$(tr -d '\r' < "$console" | sed -n 's/^mirb-vm: result \([0-9]*\)$/\1/p' | tail -n 1)
if [ -z "$result" ]; then
  [ "$status" -eq 124 ] || [ "$status" -eq 137 ] &&
    echo "mirb-vm: ended at the ${limit} s limit, before the tests finished"
  echo "mirb-vm: no result on the console"
  exit 1
fi
# A filter that matched nothing is no pass: both runs must have run tests.
runs=$(tr -d '\r' < "$console" | grep -c '^\[==========\] Running [1-9]' || true)
if [ "$host" != figures ] && [ "$result" -eq 0 ] && [ "$runs" -lt 2 ]; then
  echo "mirb-vm: only $runs of the two test runs ran any test"
  exit 1
fi
exit "$result"
