# Run as the delegated group's user, in that group: moves itself into a
# leaf, enables the controllers below the group, and runs the command in a
# leaf of its own, as a user manager lays out its units.
#   sh delegated.sh GROUP SCRIPT
set -e
group=$1
mkdir -p "$group/init.scope"
echo $$ > "$group/init.scope/cgroup.procs"
echo "+cpu +memory +pids" > "$group/cgroup.subtree_control"
mkdir -p "$group/tests.scope"
echo $$ > "$group/tests.scope/cgroup.procs"
echo "mirb-vm: uid $(id -u) in $(cat /proc/self/cgroup), controllers there: $(cat "$group/tests.scope/cgroup.controllers")"
cd /tmp
set +e
sh "$2"
