// mirb-judge's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "judge/system/judge_system.h"

namespace judge {

/// The contestant's user and group when mirb-judge runs as root and is
/// given none: this number plus mirb-judge's process id, which no account
/// has, so that nothing of the host belongs to it and runs at the same
/// time never share a user (a process limit counts a user's processes on
/// the whole machine).
constexpr std::int64_t kDefaultUserId = 2000000000;
/// The largest user or group id taken (the next is the system's "none").
constexpr std::int64_t kMaxUserId = 4294967294;

/// How the jury's exit code reads.
enum class JuryKind { Testlib, Icpc, ExitCode };

using jsys::Isolation;

struct Options {
  std::int64_t timeLimitMs = 1000;
  std::int64_t memoryLimitMiB = 256;
  std::int64_t wallLimitMs = 0;      // 0 until read: 2 * time limit + 1000
  std::int64_t juryTimeLimitMs = 0;  // 0 until read: the wall limit
  JuryKind jury = JuryKind::Testlib;
  Isolation isolation = Isolation::Auto;
  std::int64_t fileLimitMiB = 64;  // any file the contestant writes
  std::int64_t processLimit = 64;  // its processes and threads together
  std::int64_t userId = -1;  // as root: the contestant's user; -1: the default
  std::int64_t groupId = -1;
  std::string resultFile;
  std::string contestant;
  std::string juryProgram;
  std::vector<std::string> juryArguments;
};

/// The largest limit in milliseconds, and in MiB, that is taken.
constexpr std::int64_t kMaxMilliseconds = 2147483647;
constexpr std::int64_t kMaxMiB = 4194304;  // 4 TiB

/// The usage text, one line per row, without line ends.
extern const char* const kUsage[];

/// Reads `arguments` (after the program's own name) into `options`. On a
/// fault, returns false and says what in `error`, one line.
bool ReadOptions(const std::vector<std::string>& arguments, Options* options,
                 std::string* error);

/// A positive decimal number of at most `max`, digits only; checked for
/// overflow as each digit is read.
bool ReadNumber(const std::string& text, std::int64_t max, std::int64_t* value);

}  // namespace judge
