#!/usr/bin/env bash
# Checks the CI workflows before anything is built: their YAML with
# yamllint (settings in .yamllint), then the rules this project keeps for
# them, which a hosted run would otherwise show only by going wrong: the
# token may only read the repository, every job has a time limit, and every
# action is pinned to a major version tag.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
workflows=(.github/workflows/*.yml)
yamllint --strict .yamllint "${workflows[@]}"
# Debian's own Python, which yamllint brings with its YAML module.
/usr/bin/python3 - "${workflows[@]}" <<'PYTHON'
import re
import sys

import yaml

faults = []
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as file:
        workflow = yaml.safe_load(file)
    # YAML 1.1 reads the key `on` as true.
    if "on" not in workflow and True not in workflow:
        faults.append(f"{path}: no trigger")
    if workflow.get("permissions") != {"contents": "read"}:
        faults.append(f"{path}: permissions must be exactly contents: read")
    jobs = workflow.get("jobs") or {}
    if not jobs:
        faults.append(f"{path}: no jobs")
    for name, job in jobs.items():
        where = f"{path}: job {name}"
        if not isinstance(job.get("timeout-minutes"), int):
            faults.append(f"{where}: no timeout-minutes")
        if "runs-on" not in job:
            faults.append(f"{where}: no runs-on")
        needs = job.get("needs", [])
        for need in [needs] if isinstance(needs, str) else needs:
            if need not in jobs:
                faults.append(f"{where}: needs unknown job {need}")
        for number, step in enumerate(job.get("steps") or [], 1):
            uses = step.get("uses")
            if uses is None:
                if "run" not in step:
                    faults.append(f"{where}, step {number}: neither uses nor run")
            elif not re.fullmatch(r"[\w.-]+/[\w.-]+(/[\w./-]+)?@v\d+", uses):
                faults.append(f"{where}, step {number}: {uses} is not pinned "
                              "to a major version tag")
for fault in faults:
    print(fault)
if faults:
    sys.exit(1)
PYTHON
echo "workflows: ${#workflows[@]} checked, no faults"
