#!/usr/bin/env bash
# Runs mirb-judge's Linux end-to-end tests as an unprivileged user (uid and
# gid 65534, no supplementary groups) on this machine, from a copy of the
# programs that user owns, as a judge that drops root before it judges;
# with --sandbox, the sandbox's tests instead (the user namespace path).
# The copy is what lets that user reach them wherever the build is.
#   scripts/run-unprivileged-tests.sh [--sandbox] BIN_DIR [GTEST_FILTER]
# Exits with the tests' code, or 77 with the reason where it cannot be
# done here (not root, no setpriv).
set -euo pipefail
# The test program first, then what it runs.
programs=(mirb_judge_e2e mirb mirb-judge blaster 'jc_*')
if [ "${1:-}" = --sandbox ]; then
  programs=(mirb_sandbox_test sandbox_probe)
  shift
fi
bin=$(cd "$1" && pwd)
filter=${2:-*}
skip() {
  echo "unprivileged: skipped: $*"
  exit 77
}
[ "$EUID" -eq 0 ] || skip "runs only as root, which can become another user; this is uid $EUID"
command -v setpriv > /dev/null || skip "no setpriv (Debian: util-linux)"
# A folder of its own under /tmp, which every user can reach: the tests
# write their work folders beside the test program.
copy=$(mktemp -d /tmp/mirb-unprivileged-XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir "$copy/bin"
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086 # jc_* names every contestant
  cp "$bin"/$program "$copy/bin/"
done
chown -R 65534:65534 "$copy"
chmod 755 "$copy"
cd "$copy"
set +e
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$copy" TMPDIR="$copy" "$copy/bin/${programs[0]}" "--gtest_filter=$filter"
status=$?
set -e
echo "unprivileged: the tests as uid 65534 ended with $status"
exit "$status"
