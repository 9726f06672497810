// The contestant's sandbox on Linux (placeholder until the room lands).
#pragma once

#include <cstdint>
#include <string>

namespace sandbox {

struct Plan {
  std::string program;
  std::int64_t memoryLimitKiB = 0;
  std::int64_t fileLimitKiB = 0;
  std::int64_t processLimit = 0;
  std::int64_t userId = -1, groupId = -1;
  bool newUser = false;
  std::int64_t outerUid = -1, outerGid = -1;
};
struct Failure {
  std::string step;
  int error = 0;
};
std::string Missing(const Plan& plan);
std::uint64_t CloneFlags(const Plan& plan);
bool BuildRoot(const Plan& plan, Failure* failure);
bool EnterAsContestant(const Plan& plan, Failure* failure);
std::string ProgramInside(const Plan& plan);
std::string Describe(const Plan& plan);

}  // namespace sandbox
