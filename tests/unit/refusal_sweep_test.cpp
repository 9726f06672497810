// Every call the runner makes, refused in turn. The calls are taken from a
// recorded run of each scenario, so a call added to the runner is swept
// without touching this file; an operation this file has no rule for fails.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake/fake_system.h"
#include "unit/cases.h"

namespace {

using cases::Report;
using cases::StartReport;

using fake::Op;

constexpr sys::ErrorCode kRefusal = 5;
const char kContestant[] = "C:\\judge\\sol.exe";
const char kJury[] = "C:\\judge\\jury.exe";
const char kIdiotic[] = "Cannot do things that idiotic Windows wants";

struct Scenario {
  const char* name;
  const char* line;
  bool contestantExists;
};

// Names the case in test listings.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

struct Result {
  std::uint32_t exitCode;
  std::string output;
  std::vector<std::uint32_t> writes;
  std::vector<fake::Call> calls;
  std::size_t waits;
  std::size_t setStdHandles;
};

std::string OutputFailure(sys::ErrorCode code) {
  return "Cannot write console output, error " + std::to_string(code) + "\r\n";
}

Result RunScenario(const Scenario& scenario,
                   const fake::Call* refused = nullptr, std::size_t nth = 0) {
  fake::Reset(fake::Output::File);
  fake::SetCommandLine(scenario.line);
  if (scenario.contestantExists) fake::AddProgram(kContestant);
  fake::AddProgram(kJury);
  if (refused != nullptr) fake::Refuse(refused->op, nth, kRefusal);
  Result result;
  result.exitCode = fake::RunDriver();
  result.output = fake::OutputText();
  result.writes = fake::OutputWrites();
  result.calls = fake::Calls();
  result.waits = 0;
  result.setStdHandles = 0;
  for (const fake::Call& call : result.calls) {
    result.setStdHandles += call.op == Op::SetStdHandle;
    result.waits += call.op == Op::WaitForSingleObject;
  }
  return result;
}

struct Expected {
  std::uint32_t exitCode;
  std::string output;
  bool known;
};

// What the run must give when the `nth` call of `op` is refused, from what
// it gives when nothing is.
Expected Expect(const Scenario& scenario, const Result& baseline, Op op,
                std::size_t nth) {
  // A line of the contestant's launch comes before that launch's own start
  // report; one of the jury's after everything the contestant's gave.
  auto inLaunch = [&](std::size_t launch, const std::string& report) {
    return Expected{
        0, launch == 0 ? report + baseline.output : baseline.output + report,
        true};
  };
  switch (op) {
    case Op::SetStdHandle: {
      static const char* const kLines[] = {
          "Cannot set STDOUT", "Cannot set STDIN", "Cannot restore STDOUT",
          "Cannot restore STDIN"};
      return inLaunch((nth - 1) / 4, Report(kLines[(nth - 1) % 4], kRefusal));
    }
    case Op::DuplicateHandle:
      return inLaunch((nth - 1) / 2, Report(kIdiotic, kRefusal));
    case Op::CreateProcessA:
      if (nth == 1) {
        std::string rest =
            scenario.contestantExists
                ? baseline.output
                : baseline.output.substr(StartReport(kContestant, 2).size());
        return Expected{0, StartReport(kContestant, kRefusal) + rest, true};
      }
      return Expected{0, baseline.output + StartReport(kJury, kRefusal), true};
    case Op::CreatePipe:
      // Its two null ends fail their check: the first pipe's read end in
      // the contestant's launch and its write end in the jury's, and the
      // second pipe's the other way round.
      return Expected{
          0, Report(kIdiotic, 6) + baseline.output + Report(kIdiotic, 6), true};
    case Op::GetModuleFileNameA:
      // No directory, which is said: the names alone, which name no program
      // here.
      return Expected{0,
                      Report("Cannot get own file name", kRefusal) +
                          StartReport("sol.exe", 2) +
                          StartReport("jury.exe", 2),
                      true};
    case Op::GetStdHandle:
      // The first binds the console output; the others are saved by the
      // launches and put back unexamined.
      if (nth == 1 && !baseline.output.empty()) {
        return Expected{1, "", true};
      }
      return Expected{baseline.exitCode, baseline.output, true};
    case Op::GetFileType:
      return Expected{1, OutputFailure(kRefusal), true};
    case Op::WriteFile: {
      std::size_t before = 0;
      for (std::size_t i = 0; i + 1 < nth; ++i) before += baseline.writes[i];
      return Expected{
          1, baseline.output.substr(0, before) + OutputFailure(kRefusal), true};
    }
    case Op::FormatMessageA: {
      std::string text = fake::SystemText(2) + "\r\n";
      std::string output = baseline.output;
      output.replace(output.find(text), text.size(), "Cannot get error\r\n");
      return Expected{0, output, true};
    }
    case Op::SetHandleInformation:
    case Op::CloseHandle:
    case Op::WaitForSingleObject:
      // Not examined: the run goes on as before.
      return Expected{0, baseline.output, true};
    case Op::GetConsoleCP:
      // A refusal that does not say "no console" leaves a console to share,
      // which is what there was.
      return Expected{0, baseline.output, true};
    default:
      return Expected{0, "", false};
  }
}

// Calls that cannot be refused: they have no failure to give.
bool CannotFail(Op op) {
  return op == Op::GetCommandLineA || op == Op::CharNextA ||
         op == Op::GetCurrentProcess || op == Op::GetLastError ||
         op == Op::SetLastError || op == Op::LocalFree || op == Op::ExitProcess;
}

class RefusalSweep : public testing::TestWithParam<Scenario> {};

TEST_P(RefusalSweep, EveryCallRefusedGivesItsReportAndGoesOn) {
  const Scenario& scenario = GetParam();
  Result baseline = RunScenario(scenario);
  ASSERT_EQ(baseline.exitCode, 0u);
  std::map<Op, std::size_t> seen;
  std::size_t swept = 0;
  for (const fake::Call& call : baseline.calls) {
    std::size_t nth = ++seen[call.op];
    if (CannotFail(call.op)) continue;
    SCOPED_TRACE(std::string(fake::OpName(call.op)) + " #" +
                 std::to_string(nth));
    Expected expected = Expect(scenario, baseline, call.op, nth);
    ASSERT_TRUE(expected.known) << "no rule for this operation";
    Result result = RunScenario(scenario, &call, nth);
    EXPECT_EQ(result.exitCode, expected.exitCode);
    EXPECT_EQ(result.output, expected.output);
    if (result.exitCode == 0) {
      // The restoring steps are always tried, and both waits happen.
      EXPECT_EQ(result.setStdHandles, baseline.setStdHandles);
      EXPECT_EQ(result.waits, baseline.waits);
    }
    ++swept;
  }
  EXPECT_GT(swept, 0u);
}

const Scenario kScenarios[] = {
    {"UsagePath", "mirb.exe", true},
    {"NormalRun", "mirb.exe sol.exe jury.exe", true},
    {"MissingContestant", "mirb.exe sol.exe jury.exe", false},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, RefusalSweep, testing::ValuesIn(kScenarios),
                         cases::Name<Scenario>);

}  // namespace
