// mirb-judge's main flow: the options, the test, the verdict, the result.
#pragma once

#include <string>
#include <vector>

namespace judge {

/// mirb-judge's whole work for `arguments` (after its own name); returns
/// its exit code.
int RunJudge(const std::vector<std::string>& arguments);

}  // namespace judge
