// One test run from start to end, as the platform does it best: on Linux
// mirb-judge starts both sides itself; on Windows it starts the runner
// with itself as a guard on each side.
#pragma once

#include "judge/system/judge_system.h"

namespace judge {

/// Runs `plan` and ends everything of it; the figures of both sides.
jsys::TestOutcome RunTest(const jsys::TestPlan& plan);

/// Whether this process was started by the runner as a guard.
bool IsGuard(const std::vector<std::string>& arguments);

/// The guard's work; returns its exit code.
int RunGuard();

}  // namespace judge
