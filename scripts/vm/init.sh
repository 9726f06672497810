#!/bin/busybox sh
# The VM's init (run-vm-tests.sh puts it at /init): sets up one host, runs
# the tests there, says "mirb-vm: result N" (0 when all passed) on the
# serial console, and powers off.
# The initramfs is the kernel's rootfs, which no process can leave with
# pivot_root, as a contestant's sandbox must: the system moves into a
# tmpfs first, as a booting system moves to its real root.
if [ "$$" = 1 ] && [ ! -e /.moved ]; then
  /bin/busybox mount -t tmpfs -o size=90% root /mnt
  for entry in /*; do
    case $entry in /mnt | /dev | /proc | /sys) continue ;; esac
    /bin/busybox cp -a "$entry" /mnt/
  done
  /bin/busybox mkdir -p /mnt/dev /mnt/proc /mnt/sys
  /bin/busybox touch /mnt/.moved
  exec /bin/busybox switch_root /mnt /init
fi
/bin/busybox --install -s /bin
export PATH=/bin
# The initramfs holds no device nodes: the console comes from devtmpfs.
mount -t devtmpfs dev /dev
exec < /dev/console > /dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs -o mode=1777 tmp /tmp
# Terminals, as an operator has them: the terminal attack needs one.
mkdir -p /dev/pts
mount -t devpts -o ptmxmode=0666 devpts /dev/pts && ln -sf pts/ptmx /dev/ptmx
echo "mirb-vm: booted $(uname -r), $(nproc) processors, $(awk '/MemTotal/ { print $2 }' /proc/meminfo) KiB"
. /mirb/config
bin=/mirb/bin
export HOME=/tmp MIRB_TEST_DESTRUCTIVE=1 GTEST_COLOR=no

finish() {
  echo "mirb-vm: result $1"
  sync
  poweroff -f
}

unified() {
  mkdir -p /sys/fs/cgroup
  mount -t cgroup2 none /sys/fs/cgroup || finish 1
  echo "+cpu +memory +pids" > /sys/fs/cgroup/cgroup.subtree_control || finish 1
  echo "mirb-vm: cgroup2 at /sys/fs/cgroup, controllers: $(cat /sys/fs/cgroup/cgroup.subtree_control)"
}

# The delegated group's user does what a user manager does (delegated.sh),
# in a shell of its own that goes into the group: init stays out of it.
as_delegated_user() {
  sh -c 'echo $$ > "$1/cgroup.procs" && exec su tester -c "sh /mirb/delegated.sh $1 /mirb/tests.sh"' \
    - "$delegated"
}

case $HOST in
  cgroup2-root)
    unified
    # The root group may hold processes and still hand its controllers
    # down: mirb-judge's groups, made below its own, get them.
    echo "mirb-vm: root in $(cat /proc/self/cgroup)"
    sh /mirb/tests.sh
    finish $?
    ;;
  delegated)
    unified
    # As systemd lays out a Delegate=yes unit: the controllers enabled on
    # the way down, the group and its three files given to the user.
    slice=/sys/fs/cgroup/user.slice
    delegated=$slice/user@1000.service
    mkdir -p "$delegated"
    echo "+cpu +memory +pids" > "$slice/cgroup.subtree_control"
    chown 1000:1000 "$delegated" "$delegated/cgroup.procs" \
      "$delegated/cgroup.subtree_control" "$delegated/cgroup.threads"
    chown -R 1000:1000 "$bin"
    as_delegated_user
    finish $?
    ;;
  no-cgroups)
    echo "mirb-vm: no control group hierarchy: $(grep -c cgroup /proc/mounts) mounted"
    sh /mirb/tests.sh
    finish $?
    ;;
  figures)
    unified
    sh /mirb/figures.sh
    finish $?
    ;;
esac
echo "mirb-vm: unknown host $HOST"
finish 2
