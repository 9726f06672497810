// mirb-judge's two roles: the judge of one test, and the guard of one side
// of it, which the runner starts in place of each program.
#pragma once

#include <string>
#include <vector>

namespace judge {

/// mirb-judge's whole work for `arguments` (after its own name); returns
/// its exit code.
int RunJudge(const std::vector<std::string>& arguments);

/// Whether this process was started by the runner as a guard.
bool IsGuard(const std::vector<std::string>& arguments);

/// The guard's work; returns its exit code.
int RunGuard();

}  // namespace judge
