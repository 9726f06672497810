// The real runner with real child programs: what a judge sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using harness::Output;

const char kUsage[] =
    " Invalid parameters\r\nUsage  MIRB contestant.exe jury.exe\r\n";

std::string Program(const std::string& name) {
  return name + harness::ProgramSuffix();
}

std::string StartReport(const std::string& parameter, unsigned code) {
  return "Cannot start EXE [" + harness::ProgramFolder() + parameter + "]\r\n" +
         harness::SystemReport(code);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

#define EXPECT_RUN_ENDED(outcome)                                 \
  ASSERT_TRUE((outcome).ended) << "killed at the time limit\n"    \
                               << (outcome).out << (outcome).err; \
  EXPECT_EQ((outcome).exitCode, 0) << (outcome).out << (outcome).err

struct UsageCase {
  const char* name;
  std::vector<std::string> parameters;
  Output output;
  std::string expected;
  int exitCode;
};

// Names the case in test listings.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, WritesTheLinesAndStartsNothing) {
  const UsageCase& usage = GetParam();
  harness::Outcome outcome = harness::Run(usage.parameters, usage.output, 30);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exitCode, usage.exitCode);
  EXPECT_EQ(outcome.out, usage.expected);
  EXPECT_EQ(outcome.err, "");
}

const UsageCase kUsageCases[] = {
    {"NoParameterToAFile", {}, Output::File, kUsage, 0},
    {"OneParameterToAPipe", {"quitter"}, Output::Pipe, kUsage, 0},
    {"ThreeParameters",
     {"quitter", "quitter", "quitter"},
     Output::File,
     kUsage,
     0},
    {"EmptyParameterIsNone", {"", "quitter"}, Output::File, kUsage, 0},
    {"NoStandardOutput", {}, Output::Null, "", 1},
    {"OutputRefusingData", {}, Output::ClosedPipe, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Runner, Usage, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Interaction, HundredsOfRoundTripsThenEndOfInput) {
  harness::Outcome outcome =
      harness::Run({Program("adder"), Program("pinger")}, Output::File);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("pinger: 300 round trips ok"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("adder: end of input after 300 lines"),
            std::string::npos)
      << outcome.err;
}

TEST(EndOfInput, ReachesTheJuryWhenTheContestantEnds) {
  harness::Outcome outcome =
      harness::Run({Program("quitter"), Program("drainer")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_NE(outcome.err.find("quitter: done"), std::string::npos);
  EXPECT_NE(outcome.err.find("drainer: end of input after 0 bytes"),
            std::string::npos)
      << outcome.err;
}

TEST(EndOfInput, ReachesTheContestantWhenTheJuryEnds) {
  harness::Outcome outcome =
      harness::Run({Program("drainer"), Program("quitter")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_NE(outcome.err.find("drainer: end of input after 0 bytes"),
            std::string::npos)
      << outcome.err;
}

TEST(Start, MissingProgramIsReportedAndTheOtherStillRuns) {
  harness::Outcome outcome =
      harness::Run({Program("missing"), Program("quitter")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out,
            StartReport(Program("missing"), harness::MissingProgramCode()));
  EXPECT_NE(outcome.err.find("quitter: done"), std::string::npos);
}

TEST(Start, BothMissingGiveTwoReportsContestantFirst) {
  harness::Outcome outcome =
      harness::Run({Program("nosol"), Program("nojury")}, Output::Pipe, 30);
  EXPECT_RUN_ENDED(outcome);
  unsigned code = harness::MissingProgramCode();
  EXPECT_EQ(outcome.out, StartReport(Program("nosol"), code) +
                             StartReport(Program("nojury"), code));
}

TEST(Start, FileThatIsNoProgramGivesTheSystemsText) {
  std::string name = Program("notaprogram");
  harness::WriteTextFile(harness::ProgramFolder() + name,
                         "this is text, not a program\n", true);
  harness::Outcome outcome =
      harness::Run({name, Program("quitter")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, StartReport(name, harness::InvalidProgramCode()));
  EXPECT_EQ(outcome.out.find("Cannot get error"), std::string::npos);
  EXPECT_NE(outcome.err.find("quitter: done"), std::string::npos);
}

TEST(Start, VeryLongParameterIsReportedWhole) {
  std::string name(30000, 'x');
  harness::Outcome outcome =
      harness::Run({name, Program("quitter")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  std::string line =
      "Cannot start EXE [" + harness::ProgramFolder() + name + "]\r\n";
  EXPECT_EQ(outcome.out.compare(0, line.size(), line), 0)
      << outcome.out.substr(0, 200);
  EXPECT_GT(outcome.out.size(), line.size());
  EXPECT_EQ(outcome.out.find("Cannot get error"), std::string::npos);
  EXPECT_NE(outcome.err.find("quitter: done"), std::string::npos);
}

TEST(Start, ProgramInASubFolderWorksThere) {
  std::string folder = harness::ProgramFolder();
  char separator = folder.back();
  harness::Outcome outcome = harness::Run(
      {std::string("sub") + separator + Program("cwd"), Program("quitter")},
      Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("cwd: " + folder + "sub\n"), std::string::npos)
      << outcome.err;
}

TEST(Data, SixtyFourMebibytesEachWayArriveIntact) {
  harness::Outcome outcome =
      harness::Run({Program("blaster"), Program("blaster")}, Output::File, 120);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(Occurrences(outcome.err,
                        "blaster: sent all, received 67108864 bytes intact"),
            2u)
      << outcome.err;
}

TEST(Data, ChildrenShareTheRunnersStandardError) {
  harness::Outcome outcome =
      harness::Run({Program("quitter"), Program("quitter")}, Output::Pipe, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(Occurrences(outcome.err, "quitter: done\n"), 2u) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

TEST(Data, WriterWhoseReaderEndedIsRefusedAsUnderAShell) {
  harness::Outcome outcome =
      harness::Run({Program("writer"), Program("quitter")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_NE(outcome.err.find("writer: started"), std::string::npos);
#ifdef _WIN32
  // The system refuses the write.
  EXPECT_NE(outcome.err.find("writer: write refused"), std::string::npos);
#else
  // The default SIGPIPE ends the writer before it can say so: the runner's
  // own ignoring of it must not reach its children.
  EXPECT_EQ(outcome.err.find("writer: write refused"), std::string::npos);
#endif
}

TEST(Killed, LinesWrittenBeforeStayAndTheChildrenGoOn) {
  // The report comes at once; the jury is still asleep when the runner is
  // killed, and ends by itself later.
  harness::SetVariable("MIRB_TEST_SLEEP_MS", "2500");
  harness::Outcome outcome = harness::RunProgram(
      harness::ProgramFolder() + Program("mirb"),
      {Program("missing"), Program("sleeper")}, Output::File, 60, 1200, 4000);
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.out,
            StartReport(Program("missing"), harness::MissingProgramCode()));
  EXPECT_NE(outcome.err.find("sleeper: done"), std::string::npos)
      << outcome.err;
}

#ifdef _WIN32
TEST(Start, BothChildrenGetTheHighPriorityClass) {
  harness::Outcome outcome = harness::Run(
      {Program("priority"), Program("priority")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, "");
  if (harness::UnderWine()) {
    GTEST_SKIP() << "Wine ignores the priority class given at process "
                    "creation: its children report the normal class (0x20) "
                    "whatever the runner asks. The children said:\n"
                 << outcome.err;
  }
  // HIGH_PRIORITY_CLASS.
  EXPECT_EQ(Occurrences(outcome.err, "priority: 0x80\n"), 2u) << outcome.err;
}
#endif

#ifndef _WIN32
TEST(Start, FileWithoutExecutePermissionIsRefused) {
  std::string name = "noexec";
  harness::WriteTextFile(harness::ProgramFolder() + name, "#!/bin/sh\n", false);
  harness::Outcome outcome =
      harness::Run({name, Program("quitter")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, StartReport(name, 13 /* EACCES */));
}
#endif

}  // namespace
