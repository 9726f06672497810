#include "judge/judge.h"

#include "judge/files.h"
#include "judge/options.h"
#include "judge/record.h"
#include "judge/run.h"
#include "judge/system/judge_system.h"
#include "judge/verdict.h"

namespace judge {

namespace {

int Fail(const std::string& what) {
  jsys::WriteError("mirb-judge: " + what);
  return 1;
}

}  // namespace

int RunJudge(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::string usage;
    for (const char* const* line = kUsage; *line != nullptr; ++line) {
      usage += std::string(*line) + "\n";
    }
    return jsys::WriteOutput(usage) ? 0 : 1;
  }
  Options options;
  std::string error;
  if (!ReadOptions(arguments, &options, &error)) {
    return Fail(error + " (mirb-judge --help tells how)");
  }
  std::vector<int> ignored = jsys::PrepareJudge();

  // A program that cannot tell where it is cannot be trusted to be where
  // its caller thinks: stop before anything starts.
  std::string own = jsys::OwnPath(&error);
  if (own.empty()) return Fail("cannot find its own file: " + error);

  jsys::TestPlan plan;
  plan.wallLimitMs = options.wallLimitMs;

  jsys::SideSetup& contestant = plan.contestant;
  contestant.program = jsys::AbsolutePath(options.contestant);
  contestant.directory = jsys::CurrentFolder();
  contestant.cpuLimitMs = options.timeLimitMs;
  contestant.memoryLimitKiB = options.memoryLimitMiB * 1024;
  contestant.ignoredSignals = ignored;
  contestant.isolation = options.isolation;
  contestant.fileLimitKiB = options.fileLimitMiB * 1024;
  contestant.processLimit = options.processLimit;
  contestant.userId = options.userId;
  contestant.groupId = options.groupId;
  if (contestant.userId < 0) {
    contestant.userId = contestant.groupId = kDefaultUserId + jsys::ProcessId();
  }

  if (contestant.isolation == jsys::Isolation::Full) {
    std::string missing = jsys::IsolationMissing(contestant);
    if (!missing.empty()) {
      return Fail("--isolation full: this system cannot give " + missing);
    }
  }

  jsys::SideSetup& jury = plan.jury;
  jury.program = jsys::AbsolutePath(options.juryProgram);
  jury.arguments = options.juryArguments;
  jury.directory = contestant.directory;
  jury.cpuLimitMs = options.juryTimeLimitMs;
  jury.ignoredSignals = ignored;

  // An ICPC jury writes its message into the feedback folder (its third
  // argument); one left there by an earlier run is not this jury's.
  std::string feedback;
  std::string feedbackBefore;
  bool feedbackWasThere = false;
  if (options.jury == JuryKind::Icpc && options.juryArguments.size() >= 3) {
    feedback =
        options.juryArguments[2] + jsys::PathSeparator() + "judgemessage.txt";
    feedbackWasThere = ReadTail(feedback, kJuryErrorTailBytes, &feedbackBefore);
  }

  jsys::TestOutcome outcome = RunTest(plan);
  if (!outcome.run.started) return Fail(outcome.run.startError);
  RunFacts facts;
  facts.kind = options.jury;
  facts.timeLimitMs = options.timeLimitMs;
  facts.memoryLimitKiB = options.memoryLimitMiB * 1024;
  facts.juryTimeLimitMs = options.juryTimeLimitMs;
  facts.wallLimitHit = outcome.run.wallLimitHit;
  facts.stoppedAtUs = outcome.run.stoppedAtUs;
  facts.contestant = {outcome.contestantReported, outcome.contestant};
  facts.jury = {outcome.juryReported, outcome.jury};
  facts.juryMessage = LastLine(outcome.juryError);
  std::string written;
  if (!feedback.empty() && ReadTail(feedback, kJuryErrorTailBytes, &written) &&
      (!feedbackWasThere || written != feedbackBefore) &&
      !LastLine(written).empty()) {
    facts.juryMessage = LastLine(written);
  }
  facts.isolation = outcome.isolation.empty() ? "none" : outcome.isolation;
  Verdict verdict = Decide(facts);
  std::string result = ResultText(facts, verdict, outcome.run.wallMs);

  // The file first: a result that cannot be written there is a failure,
  // and then nothing may have gone to standard output. It is written whole
  // beside its place and then put there, so that a full disk leaves an
  // older result as it was, never half of a new one.
  if (!options.resultFile.empty() && !WriteFile(options.resultFile, result)) {
    return Fail("cannot write the result to " + options.resultFile);
  }
  if (!jsys::WriteOutput(result)) {
    return Fail("cannot write the result to standard output: " +
                jsys::LastErrorText());
  }
  return 0;
}

}  // namespace judge
