// Runs one program in the sandbox as mirb-judge's start path does: a
// clone3 child in the plan's namespaces (pid 1, which builds the root), and
// its child, which enters as the contestant and execs the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "judge/sandbox/sandbox.h"

namespace boxed {

struct Result {
  int status = -1;     // pid 1's wait status
  std::string output;  // the program's standard output
  std::string errors;  // its standard error, and the sandbox's failures
};

/// Steps' durations in microseconds, measured where they happen.
struct Costs {
  std::int64_t cloneUs = 0;  // clone3 called until the child runs
  std::int64_t buildUs = 0;  // BuildRoot
  std::int64_t enterUs = 0;  // EnterAsContestant
  std::int64_t totalUs = 0;  // clone3 called until pid 1 is reaped
};

/// Runs `plan.program` with `arguments` inside the sandbox and waits for it.
/// pid 1 ends with the program's exit code, 128 + its signal, or 120-122
/// when the sandbox could not be built, entered or the exec failed.
Result Run(const sandbox::Plan& plan, const std::vector<std::string>& arguments,
           Costs* costs = nullptr);

std::int64_t NowUs();

}  // namespace boxed
