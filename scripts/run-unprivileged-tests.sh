#!/usr/bin/env bash
# Runs mirb-judge's Linux end-to-end tests as an unprivileged user (uid and
# gid 65534, no supplementary groups) on this machine, from a copy of the
# programs that user owns, as a judge that drops root before it judges.
#   scripts/run-unprivileged-tests.sh BIN_DIR [GTEST_FILTER]
# Exits with the tests' code, or 77 with the reason where it cannot be
# done here (not root, no setpriv).
set -euo pipefail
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
cp "$bin"/mirb "$bin"/mirb-judge "$bin"/mirb_judge_e2e "$bin"/blaster "$bin"/jc_* "$copy/bin/"
chown -R 65534:65534 "$copy"
chmod 755 "$copy"
cd "$copy"
set +e
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$copy" TMPDIR="$copy" "$copy/bin/mirb_judge_e2e" "--gtest_filter=$filter"
status=$?
set -e
echo "unprivileged: the tests as uid 65534 ended with $status"
exit "$status"
