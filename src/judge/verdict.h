// The verdict of one run: a pure function of what the two sides did.
#pragma once

#include <cstdint>
#include <string>

#include "judge/options.h"
#include "judge/system/judge_system.h"

namespace judge {

/// What is known of one side after the run.
struct Side {
  bool reported = false;  // its guard wrote a report
  jsys::SideReport report;
};

struct RunFacts {
  JuryKind kind = JuryKind::Testlib;
  std::int64_t timeLimitMs = 0;
  std::int64_t memoryLimitKiB = 0;
  std::int64_t juryTimeLimitMs = 0;
  bool wallLimitHit = false;
  std::int64_t stoppedAtUs = 0;  // when the run was stopped, or 0
  Side contestant;
  Side jury;
  std::string juryMessage;  // the last non-empty line of its standard error
  std::string isolation;    // what kept the contestant apart, in words
};

struct Verdict {
  std::string name;   // AC, WA, PE, PTS, TLE, MLE, ILE, RE, JE
  std::string score;  // with PTS only
  std::string message;
};

Verdict Decide(const RunFacts& facts);

/// Whether mirb-judge ended the program (at a limit of its own, or as the
/// run was stopped), not the program itself: the report says a limit was
/// hit or the run was stopped, and the end is the one mirb-judge gives
/// (SIGKILL, or SIGXCPU from its backstop, on Linux; kEndedExitCode on
/// Windows).
bool EndedByJudge(const jsys::SideReport& report);

/// How a program ended, as the result says it: "0", "signal 11",
/// "exception 0xC0000005", "killed" when mirb-judge ended it, or "none"
/// when it never started.
std::string ExitText(const jsys::SideReport& report);

/// Whether the contestant ended first (it had not started, or its end came
/// no later than the jury's).
bool ContestantFirst(const RunFacts& facts);

/// The decimal score at the start of a points message ("points 0.5 ...",
/// or the number alone); empty when there is none.
std::string ReadScore(const std::string& message);

}  // namespace judge
