#include "judge/sandbox/sandbox.h"

namespace sandbox {

std::string Missing(const Plan&) { return "not built yet"; }
std::uint64_t CloneFlags(const Plan&) { return 0; }
bool BuildRoot(const Plan&, Failure*) { return false; }
bool EnterAsContestant(const Plan&, Failure*) { return false; }
std::string ProgramInside(const Plan& plan) { return plan.program; }
std::string Describe(const Plan&) { return "none"; }

}  // namespace sandbox
