// The real runner with real child programs: what a judge sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#endif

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

// A process lives on after its main thread while another thread runs: the
// runner must wait for the processes, not for their main threads.
TEST(Wait, LastsUntilEachChildsLastThreadHasEnded) {
  harness::Outcome outcome = harness::Run(
      {Program("outliver"), Program("outliver")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(Occurrences(outcome.err, "outliver: main thread ends\n"), 2u)
      << outcome.err;
  EXPECT_EQ(Occurrences(outcome.err, "outliver: last thread done\n"), 2u)
      << outcome.err;
  EXPECT_GE(outcome.seconds, 1.5);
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

TEST(Data, JuryWhoseContestantLeftStillWritesItsVerdict) {
  // More than a pipe holds, to a reader that has gone: the write fails
  // rather than ending the jury, as on Windows, so a judge gets a verdict.
  std::string verdict = harness::ProgramFolder() + "juror-verdict.txt";
  harness::WriteTextFile(verdict, "", false);
  harness::SetVariable("MIRB_TEST_VERDICT", verdict);
  harness::Outcome outcome =
      harness::Run({Program("quitter"), Program("juror")}, Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  EXPECT_NE(outcome.err.find("juror: verdict written"), std::string::npos)
      << outcome.err;
  std::string text = harness::ReadTextFile(verdict);
  EXPECT_EQ(text.rfind("wrong answer: contestant left", 0), 0u) << text;
}

// A caller that reads the runner's output to its end, as a judge collecting
// the report does, must see that end when the runner ends, whatever the
// children do: they must not hold the runner's own output.
// Kept with the test's result, for the record of how long the end took.
void RecordTimes(const harness::EndOfOutput& seen) {
  testing::Test::RecordProperty("runner_gone_ms",
                                static_cast<int>(seen.runnerGone * 1000));
  testing::Test::RecordProperty("end_of_file_ms",
                                static_cast<int>(seen.endOfFileAt * 1000));
}

TEST(CallersPipe, EndsWithinASecondOfKillingTheRunner) {
  harness::SetVariable("MIRB_TEST_SLEEP_MS", "4000");
  harness::EndOfOutput seen = harness::ReadToEndOfOutput(
      {Program("sleeper"), Program("sleeper")}, false, 500, 30);
  ASSERT_TRUE(seen.endOfFile);
  RecordTimes(seen);
  EXPECT_LT(seen.runnerGone, 2.0);
  EXPECT_LT(seen.endOfFileAt - seen.runnerGone, 1.0)
      << "runner killed at " << seen.runnerGone << " s, end of file at "
      << seen.endOfFileAt << " s";
  EXPECT_EQ(seen.out, "");
}

TEST(CallersPipe, EndsWithTheRunnerWhileAGrandchildLivesOn) {
  harness::SetVariable("MIRB_TEST_SLEEP_MS", "4000");
  harness::EndOfOutput seen = harness::ReadToEndOfOutput(
      {Program("spawner"), Program("quitter")}, false, 0, 30);
  ASSERT_TRUE(seen.endOfFile);
  RecordTimes(seen);
  EXPECT_LT(seen.runnerGone, 3.0);
  EXPECT_LT(seen.endOfFileAt - seen.runnerGone, 1.0)
      << "runner ended at " << seen.runnerGone << " s, end of file at "
      << seen.endOfFileAt << " s";
  EXPECT_EQ(seen.out, "");
}

TEST(CallersPipe, SharedWithStandardErrorStillCarriesTheChildrensLines) {
  harness::EndOfOutput seen = harness::ReadToEndOfOutput(
      {Program("quitter"), Program("quitter")}, true, 0, 30);
  ASSERT_TRUE(seen.endOfFile);
  EXPECT_EQ(Occurrences(seen.out, "quitter: done\n"), 2u) << seen.out;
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

// A runner started with its standard error closed gives its children the
// null device there, as it does for a closed input or output: a closed
// descriptor 2 would be the first file a child opens, and a jury's debug
// lines would land in its verdict.
TEST(StandardError, ClosedIsTheNullDeviceForBothChildren) {
  std::string verdict = harness::ProgramFolder() + "chatty-verdict.txt";
  harness::SetVariable("MIRB_TEST_VERDICT", verdict);
  const std::vector<std::string> kRuns[] = {
      {Program("quitter"), Program("chatty")},
      {Program("chatty"), Program("quitter")},
  };
  for (const std::vector<std::string>& parameters : kRuns) {
    SCOPED_TRACE(parameters[0] + " " + parameters[1]);
    harness::WriteTextFile(verdict, "", false);
    harness::Outcome outcome = harness::RunWithoutStandardError(parameters, 30);
    EXPECT_RUN_ENDED(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(harness::ReadTextFile(verdict), "ok\n");
  }
}

// The name the runner is started by is always its name, one item, whatever
// bytes it holds: never none, so that a parameter is never taken for it.
TEST(Name, AnyNameIsExactlyOneItem) {
  for (const char* name : {"", "\"\"", "\"", " ", "my \"mirb\""}) {
    SCOPED_TRACE(std::string("name [") + name + "]");
    harness::Outcome two = harness::RunNamed(
        name, {Program("quitter"), Program("quitter")}, Output::File, 30);
    EXPECT_RUN_ENDED(two);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(Occurrences(two.err, "quitter: done\n"), 2u) << two.err;
    harness::Outcome three = harness::RunNamed(
        name, {"a", Program("quitter"), Program("quitter")}, Output::File, 30);
    EXPECT_RUN_ENDED(three);
    EXPECT_EQ(three.out, kUsage);
    EXPECT_EQ(three.err, "");
  }
}

// Without /proc the runner learns its folder from the name it was started
// by, through the search path as the shell found it, or says it cannot.
TEST(OwnFolder, FoundThroughTheSearchPathWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime cannot start without /proc";
#endif
  const char kUnshare[] = "/usr/bin/unshare";
  const char kBash[] = "/bin/bash";
  if (geteuid() != 0 || access(kUnshare, X_OK) != 0 ||
      access(kBash, X_OK) != 0) {
    GTEST_SKIP() << "needs root, unshare and bash to hide /proc";
  }
  std::string folder = harness::ProgramFolder();
  folder.pop_back();
  // In a mount namespace of its own, /proc becomes an empty folder; the
  // runner is started from / by a name without '/'.
  std::string hide = "mount -t tmpfs none /proc && cd / && ";
  // Before the runner's own folder, two that hold a "mirb" the shell passes
  // over: a folder of that name, and a file that may not be executed.
  std::string shadows = folder + "/shadows";
  for (const char* made : {"", "/folder", "/folder/mirb", "/text"}) {
    mkdir((shadows + made).c_str(), 0755);
  }
  harness::WriteTextFile(shadows + "/text/mirb", "#!/bin/sh\n", false);
  std::string found = hide + "PATH=/nowhere:" + shadows + "/folder:" + shadows +
                      "/text:" + folder + " exec -a mirb " + folder +
                      "/mirb quitter quitter";
  std::string lost =
      hide + "PATH=/nowhere exec -a mirb " + folder + "/mirb quitter quitter";
  harness::Outcome outcome = harness::RunProgram(
      kUnshare, {"-m", kBash, "-c", found}, Output::File, 30);
  if (outcome.err.find("unshare: ") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << outcome.err;
  }
  EXPECT_RUN_ENDED(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(Occurrences(outcome.err, "quitter: done\n"), 2u) << outcome.err;

  outcome = harness::RunProgram(kUnshare, {"-m", kBash, "-c", lost},
                                Output::File, 30);
  EXPECT_RUN_ENDED(outcome);
  unsigned missing = harness::MissingProgramCode();
  EXPECT_EQ(
      outcome.out,
      "Cannot get own file name\r\n" + harness::SystemReport(missing) +
          "Cannot start EXE [quitter]\r\n" + harness::SystemReport(missing) +
          "Cannot start EXE [quitter]\r\n" + harness::SystemReport(missing));
}

// A signal set as /proc shows it, without the signals that the C library
// keeps for itself (from 32 up to the first real-time signal it gives out),
// which it leaves ignored in every child it starts.
unsigned long long WithoutReserved(const std::string& hex) {
  unsigned long long set = std::stoull(hex, nullptr, 16);
  for (int signal = 32; signal < SIGRTMIN; ++signal) {
    set &= ~(1ull << (signal - 1));
  }
  return set;
}

struct SignalsSeen {
  std::string blocked;
  std::string ignored;
};

SignalsSeen ReadSignals(const std::string& err) {
  std::size_t at = err.find("signals: blocked ");
  if (at == std::string::npos) return {"?", "?"};
  std::istringstream words(err.substr(at + 17));
  SignalsSeen seen;
  std::string word;
  words >> seen.blocked >> word >> seen.ignored;
  return seen;
}

TEST(Signals, ChildrenStartUnblockedAndOnlyTheJuryIgnoresBrokenPipes) {
  // The runner is started with SIGPIPE blocked, as a careless caller may;
  // its children must not inherit the mask.
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &before);
  harness::Outcome contestant =
      harness::Run({Program("signals"), Program("quitter")}, Output::File, 30);
  harness::Outcome jury =
      harness::Run({Program("quitter"), Program("signals")}, Output::File, 30);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  EXPECT_RUN_ENDED(contestant);
  EXPECT_RUN_ENDED(jury);
  SignalsSeen seen[] = {ReadSignals(contestant.err), ReadSignals(jury.err)};
  const unsigned long long kBrokenPipe = 1ull << (SIGPIPE - 1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "contestant" : "jury");
    ASSERT_NE(seen[i].blocked, "?") << contestant.err << jury.err;
    EXPECT_EQ(std::stoull(seen[i].blocked, nullptr, 16), 0u);
    EXPECT_EQ(WithoutReserved(seen[i].ignored), i == 0 ? 0 : kBrokenPipe)
        << seen[i].ignored;
  }
}

// The nice values of each child's main thread and its first three threads.
std::vector<std::vector<int>> ReadThreadNices(const std::string& err) {
  std::vector<std::vector<int>> children;
  for (std::size_t at = err.find("threads: "); at != std::string::npos;
       at = err.find("threads: ", at + 1)) {
    std::istringstream words(err.substr(at + 9, err.find('\n', at) - at - 9));
    std::vector<int> nices;
    for (int nice; words >> nice;) nices.push_back(nice);
    children.push_back(nices);
  }
  return children;
}

// Both children, with all their threads, at `expected` in every run.
void ExpectChildrenAt(const std::string& program,
                      const std::vector<std::string>& prefix, int expected,
                      int runs) {
  for (int run = 0; run < runs; ++run) {
    std::vector<std::string> parameters = prefix;
    parameters.push_back(Program("threads"));
    parameters.push_back(Program("threads"));
    harness::Outcome outcome =
        harness::RunProgram(program, parameters, Output::File, 30);
    EXPECT_RUN_ENDED(outcome);
    std::vector<std::vector<int>> children = ReadThreadNices(outcome.err);
    ASSERT_EQ(children.size(), 2u) << outcome.err;
    for (const std::vector<int>& nices : children) {
      EXPECT_EQ(nices, std::vector<int>(4, expected))
          << "run " << run << ": " << outcome.err;
    }
    if (testing::Test::HasFailure()) return;
  }
}

int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

TEST(Priority, RaisedFromTheChildsFirstInstructionAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, which may raise priority";
  int expected = std::max(OwnNice() - 5, -20);
  // A raise after the start reaches only the threads started after it, and
  // only when the runner comes to it in time: a few ordinary runs, then
  // runs in which the runner is held still once each child has started.
  ExpectChildrenAt(harness::ProgramFolder() + "mirb", {}, expected, 5);
  for (int run = 0; run < 3; ++run) {
    harness::Outcome outcome = harness::RunHeldAfterEachStart(
        {Program("threads"), Program("threads")}, 30);
    if (outcome.err.rfind("harness: cannot trace", 0) == 0) {
      GTEST_SKIP() << "this system does not let the test trace the runner";
    }
    EXPECT_RUN_ENDED(outcome);
    std::vector<std::vector<int>> children = ReadThreadNices(outcome.err);
    ASSERT_EQ(children.size(), 2u) << outcome.err;
    for (const std::vector<int>& nices : children) {
      EXPECT_EQ(nices, std::vector<int>(4, expected)) << outcome.err;
    }
  }
}

TEST(Priority, UnchangedForAnotherUserWhoMayNotRaiseIt) {
  int own = OwnNice();
  rlimit limit = {};
  getrlimit(RLIMIT_NICE, &limit);
  bool mayRaise = limit.rlim_cur == RLIM_INFINITY ||
                  own - 5 >= 20 - static_cast<int>(limit.rlim_cur);
  int expected = mayRaise ? own - 5 : own;
  if (geteuid() != 0) {
    ExpectChildrenAt(harness::ProgramFolder() + "mirb", {}, expected, 5);
    return;
  }
  // As root: the same runner, started as the unprivileged user nobody,
  // from a folder of its own that nobody may enter (the build folder may
  // lie where only root can).
  const char kSwitch[] = "/usr/bin/setpriv";
  if (access(kSwitch, X_OK) != 0) GTEST_SKIP() << kSwitch << " is missing";
  char folder[] = "/tmp/mirb-nobody-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  chmod(folder, 0755);
  for (const char* program : {"mirb", "threads"}) {
    std::string copy = std::string(folder) + "/" + program;
    harness::WriteTextFile(
        copy, harness::ReadTextFile(harness::ProgramFolder() + program), true);
  }
  ExpectChildrenAt(kSwitch,
                   {"--reuid=65534", "--regid=65534", "--clear-groups",
                    std::string(folder) + "/mirb"},
                   expected, 5);
  for (const char* program : {"mirb", "threads"}) {
    unlink((std::string(folder) + "/" + program).c_str());
  }
  rmdir(folder);
}
#endif

}  // namespace
