// One test run from start to end: mirb-judge starts both sides itself.
#pragma once

#include "judge/system/judge_system.h"

namespace judge {

/// Runs `plan` and ends everything of it; the figures of both sides.
jsys::TestOutcome RunTest(const jsys::TestPlan& plan);

}  // namespace judge
