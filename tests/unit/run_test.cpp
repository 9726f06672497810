// Whole runs of the driver against the simulated system: the order of the
// steps, the wiring of the children and every failure branch.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_system.h"
#include "unit/cases.h"

namespace {

using cases::Report;
using cases::StartReport;

// Full paths expected for the names sol.exe and jury.exe once they are joined to the directory
// C:\judge. They also serve as keys under which the programs are registered, so a path composed
// differently finds no program.
const char kContestant[] = "C:\\judge\\sol.exe";
const char kJury[] = "C:\\judge\\jury.exe";
// Compared as the whole output, so the leading blank, the two blanks after Usage and both line
// ends count: 21 characters for the first line and 37 for the second.
const char kUsage[] =
    " Invalid parameters\r\nUsage  MIRB contestant.exe jury.exe\r\n";

// Begins with Reset, so a test sets its refusals and console state after this call. Both programs
// are registered here, which lets a run without refusals start two children and say nothing.
void PrepareRun(fake::Output output = fake::Output::Console,
                bool errorIsOutput = false) {
  fake::Reset(output, errorIsOutput);
  fake::SetCommandLine("mirb.exe sol.exe jury.exe");
  fake::AddProgram(kContestant);
  fake::AddProgram(kJury);
}

// Counts from the recorded calls, in which a refused call appears too: the refusal tests still
// find eight SetStdHandle calls when one of them was refused.
std::size_t CountCalls(fake::Op op) {
  return static_cast<std::size_t>(
      std::count_if(fake::Calls().begin(), fake::Calls().end(),
                    [op](const fake::Call& call) { return call.op == op; }));
}

// Intersects a launch's inherited handles with all the pipe ends of the run, so that a comparison
// with the expected pair catches a missing end as well as an extra one.
std::set<sys::Handle> PipeEndsIn(const std::set<sys::Handle>& handles) {
  std::set<sys::Handle> ends;
  for (sys::Handle end : fake::PipeEnds()) {
    if (handles.count(end) != 0) ends.insert(end);
  }
  return ends;
}

TEST(Run, StartsBothChildrenCrossWiredAndWaitsForBoth) {
  PrepareRun();
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), "");

  // The ends come in order of creation, read end before write end in each pipe. The first pipe
  // feeds the contestant and the second the jury. The size is asserted first because the indexing
  // below relies on it.
  std::vector<sys::Handle> ends = fake::PipeEnds();
  ASSERT_EQ(ends.size(), 4u);
  sys::Handle juryToContestantRead = ends[0];
  sys::Handle juryToContestantWrite = ends[1];
  sys::Handle contestantToJuryRead = ends[2];
  sys::Handle contestantToJuryWrite = ends[3];

  const std::vector<fake::Launch>& launches = fake::Launches();
  ASSERT_EQ(launches.size(), 2u);
  // One row per launch, in launch order. Each child reads from one pipe and writes to the other,
  // so the rows between them use each of the four ends once.
  struct Expected {
    const char* path;
    sys::Handle input;
    sys::Handle output;
    bool brokenPipeFails;
  } expected[] = {
      {kContestant, juryToContestantRead, contestantToJuryWrite, false},
      {kJury, contestantToJuryRead, juryToContestantWrite, true}};
  for (int i = 0; i < 2; ++i) {
    const fake::Launch& launch = launches[i];
    SCOPED_TRACE(launch.path);
    EXPECT_EQ(launch.path, expected[i].path);
    EXPECT_TRUE(launch.hasDirectory);
    EXPECT_EQ(launch.directory, "C:\\judge");
    // The program is named by its path alone; the runner passes no command line of its own to the
    // child.
    EXPECT_FALSE(launch.commandLineGiven);
    EXPECT_TRUE(launch.inheritHandles);
    EXPECT_EQ(launch.creationFlags, sys::kHighPriorityClass);
    EXPECT_EQ(launch.startupFlags,
              sys::kStartfUseShowWindow | sys::kStartfUseStdHandles);
    EXPECT_EQ(launch.showWindow, sys::kSwShow);
    EXPECT_EQ(launch.input, expected[i].input);
    EXPECT_EQ(launch.output, expected[i].output);
    EXPECT_EQ(launch.brokenPipeFails, expected[i].brokenPipeFails);
    // Not the runner's own output and input: a caller reading the one or
    // feeding the other would wait for the children too. Standard error
    // they share.
    EXPECT_EQ(launch.inherited.count(fake::InitialOutput()), 0u);
    EXPECT_EQ(launch.inherited.count(fake::InitialInput()), 0u);
    EXPECT_EQ(launch.inherited.count(fake::InitialError()), 1u);
    // Only its own two ends: the other child's would keep a pipe open.
    EXPECT_EQ(PipeEndsIn(launch.inherited),
              (std::set<sys::Handle>{expected[i].input, expected[i].output}));
    // The copies the runner makes during a launch must stay out of the child as well. A write end
    // that leaks into a child keeps its pipe from reporting the end of data to the reader.
    for (sys::Handle copy : fake::Duplicates()) {
      EXPECT_EQ(launch.inherited.count(copy), 0u);
    }
  }

  // Every copy of a pipe end is closed once both children exist, before the
  // waits begin.
  std::vector<sys::Handle> mustClose = ends;
  // Two copies per launch, so with the four ends themselves eight handles have to be closed.
  EXPECT_EQ(fake::Duplicates().size(), 4u);
  mustClose.insert(mustClose.end(), fake::Duplicates().begin(),
                   fake::Duplicates().end());
  // Starts one past the last call, meaning no wait seen yet; the minimum over the matching indexes
  // then gives the earliest wait.
  std::size_t firstWait = fake::Calls().size();
  for (std::size_t i = 0; i < fake::Calls().size(); ++i) {
    if (fake::Calls()[i].op == fake::Op::WaitForSingleObject) {
      firstWait = std::min(firstWait, i);
    }
  }
  // Launches, closes and waits are placed by their position in the same sequence of calls, so
  // comparing the numbers checks the order. If the runner still held a write end while waiting, a
  // child could go on waiting for input after the other had ended.
  for (sys::Handle handle : mustClose) {
    EXPECT_FALSE(fake::IsOpen(handle));
    auto closed = std::find_if(
        fake::Closed().begin(), fake::Closed().end(),
        [handle](const auto& entry) { return entry.first == handle; });
    // Stops the test here when the handle was not closed, since the next lines dereference the
    // iterator.
    ASSERT_NE(closed, fake::Closed().end());
    EXPECT_GT(closed->second, launches[1].call);
    EXPECT_LT(closed->second, firstWait);
  }

  // Two different handles that are not null: waiting twice for the same child would also give a
  // count of two.
  ASSERT_EQ(fake::Waits().size(), 2u);
  EXPECT_NE(fake::Waits()[0], nullptr);
  EXPECT_NE(fake::Waits()[1], nullptr);
  EXPECT_NE(fake::Waits()[0], fake::Waits()[1]);
  // Both standard slots hold the runner's own handles again, although each launch replaced them
  // with pipe ends.
  EXPECT_EQ(fake::StdSlot(sys::kStdInput), fake::InitialInput());
  EXPECT_EQ(fake::StdSlot(sys::kStdOutput), fake::InitialOutput());
}

// The exception to the rule that the runner's output is kept from the children: here the same
// handle is also standard error, which they share. Taking inheritance away from it would cost them
// their error stream. The input is still withheld.
TEST(Run, OwnOutputThatIsAlsoStandardErrorStaysInheritable) {
  for (fake::Output output :
       {fake::Output::Console, fake::Output::File, fake::Output::Pipe}) {
    PrepareRun(output, true);
    EXPECT_EQ(fake::RunDriver(), 0u);
    ASSERT_EQ(fake::Launches().size(), 2u);
    for (const fake::Launch& launch : fake::Launches()) {
      EXPECT_EQ(launch.inherited.count(fake::InitialOutput()), 1u);
      EXPECT_EQ(launch.inherited.count(fake::InitialInput()), 0u);
    }
  }
}

// A runner started without a console (detached) gives each child a console
// of its own. The children must still get their pipe ends and the runner's
// standard error, and no window may open; otherwise the launch is the same.
struct ConsoleCase {
  const char* name;
  fake::Console console;
  // Compared for equality and not as a mask, so a case lists the complete set of flags.
  std::uint32_t creationFlags;
  bool ownConsole;
};

// Names the case in test listings.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleTest : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTest, ChildrenGetTheirPipesAndOpenNoWindow) {
  const ConsoleCase& console = GetParam();
  PrepareRun();
  // Has to follow PrepareRun, whose Reset comes first.
  fake::SetConsole(console.console);
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), "");
  std::vector<sys::Handle> ends = fake::PipeEnds();
  ASSERT_EQ(ends.size(), 4u);
  const std::vector<fake::Launch>& launches = fake::Launches();
  ASSERT_EQ(launches.size(), 2u);
  // Contestant: the first pipe's read end and the second's write end; the
  // jury the other two.
  const sys::Handle expected[2][2] = {{ends[0], ends[3]}, {ends[2], ends[1]}};
  // Row i belongs to launch i; column 0 is the child's input and column 1 its output.
  for (int i = 0; i < 2; ++i) {
    const fake::Launch& launch = launches[i];
    SCOPED_TRACE(launch.path);
    // Exactly: any other flag (a detached start, say) changes the child.
    EXPECT_EQ(launch.creationFlags, console.creationFlags);
    EXPECT_EQ(launch.startupFlags,
              sys::kStartfUseShowWindow | sys::kStartfUseStdHandles);
    EXPECT_EQ(launch.showWindow, sys::kSwShow);
    // The same pair is checked in three forms: the handles named in the launch, those the child
    // has, and further down the runner's standard slots at that moment. A child with a console of
    // its own must not end up with that console's handles instead.
    EXPECT_EQ(launch.namedInput, expected[i][0]);
    EXPECT_EQ(launch.namedOutput, expected[i][1]);
    EXPECT_EQ(launch.namedError, fake::InitialError());
    EXPECT_EQ(launch.childInput, expected[i][0]);
    EXPECT_EQ(launch.childOutput, expected[i][1]);
    EXPECT_EQ(launch.childError, fake::InitialError());
    EXPECT_EQ(launch.ownConsole, console.ownConsole);
    EXPECT_FALSE(launch.window);
    // The standard handles are still set for the launch and put back.
    EXPECT_EQ(launch.input, expected[i][0]);
    EXPECT_EQ(launch.output, expected[i][1]);
  }
  EXPECT_EQ(fake::StdSlot(sys::kStdInput), fake::InitialInput());
  EXPECT_EQ(fake::StdSlot(sys::kStdOutput), fake::InitialOutput());
}

// Just the case without a console adds the flag that suppresses a window. An unreadable console
// still counts as one, so its flags equal those of the readable console.
const ConsoleCase kConsoleCases[] = {
    {"RunnerWithConsole", fake::Console::Readable, sys::kHighPriorityClass,
     false},
    {"RunnerWithoutConsole", fake::Console::None,
     sys::kHighPriorityClass | sys::kCreateNoWindow, true},
    // Wine's for a program started without a terminal: its children share
    // it, with no window to hide.
    {"RunnerWithUnreadableConsole", fake::Console::Unreadable,
     sys::kHighPriorityClass, false},
};

// The name function makes each case's name part of the test name, so names must be unique within a
// table and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Consoles, ConsoleTest,
                         testing::ValuesIn(kConsoleCases),
                         cases::Name<ConsoleCase>);

struct UsageCase {
  const char* name;
  const char* line;
};

// Names the case in test listings.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public testing::TestWithParam<UsageCase> {};

// Wrong parameters are no failure for the exit code: the run ends with 0 after the two lines. The
// pipe count shows that the parameters are checked before anything is created.
TEST_P(UsageTest, WritesTheUsageLinesAndStartsNothing) {
  fake::Reset();
  fake::SetCommandLine(GetParam().line);
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), kUsage);
  EXPECT_EQ(std::string(kUsage).size(), 58u);
  EXPECT_EQ(CountCalls(fake::Op::CreatePipe), 0u);
  EXPECT_TRUE(fake::Launches().empty());
}

// The usage lines appear unless there are exactly two parameters. In the case with the empty pair
// of quotes, counting the pair would make two parameters and start a run; it is skipped, which
// leaves one.
const UsageCase kUsageCases[] = {
    {"NoParameter", "mirb.exe"},
    {"OneParameter", "mirb.exe sol.exe"},
    {"ThreeParameters", "mirb.exe sol.exe jury.exe extra"},
    {"EmptyPairIsNoParameter", "mirb.exe \"\" sol.exe"},
    {"EmptyCommandLine", ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, UsageTest, testing::ValuesIn(kUsageCases),
                         cases::Name<UsageCase>);

// No command line is set, and the run still reaches the usage lines. First the write itself is
// refused, then there is no output handle at all; both end with 1, and the second leaves no text
// anywhere.
TEST(Run, UsageOnAnOutputThatRefusesDataEndsWithExitCode1) {
  fake::Reset(fake::Output::File);
  fake::Refuse(fake::Op::WriteFile, 1, 232);
  EXPECT_EQ(fake::RunDriver(), 1u);
  fake::Reset(fake::Output::Null);
  EXPECT_EQ(fake::RunDriver(), 1u);
  EXPECT_EQ(fake::OutputText(), "");
}

// A missing output matters when something has to be written, not at the start. This run has
// nothing to report, so it ends with 0 and both children are started.
TEST(Run, NullOutputIsNoFailureWhenNothingIsSaid) {
  PrepareRun(fake::Output::Null);
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::Launches().size(), 2u);
}

// The refused start of the contestant calls for a report that has nowhere to go. The run ends
// there, before the jury's launch and the waits, so both lists stay empty.
TEST(Run, NullOutputEndsTheRunAtTheFirstReport) {
  PrepareRun(fake::Output::Null);
  fake::Refuse(fake::Op::CreateProcessA, 1, 2);
  EXPECT_EQ(fake::RunDriver(), 1u);
  EXPECT_TRUE(fake::Launches().empty());
  EXPECT_TRUE(fake::Waits().empty());
}

// Paths as composed from the runner's directory, and the working directory
// each child gets.
struct PathCase {
  const char* name;
  std::string runner;
  std::string line;
  std::string contestant;
  // False stands for a launch without a working directory; the cases in this table all expect one.
  bool hasDirectory;
  std::string directory;
};

// Names the case in test listings.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathTest : public testing::TestWithParam<PathCase> {};

// Only the contestant is registered. The second name, j, finds no program, so its launch fails
// with a report that this test does not look at; the first launch is the contestant's.
TEST_P(PathTest, ComposesThePathAndTheWorkingDirectory) {
  const PathCase& path = GetParam();
  fake::Reset();
  fake::SetModuleFileName(path.runner);
  fake::SetCommandLine(path.line);
  fake::AddProgram(path.contestant);
  EXPECT_EQ(fake::RunDriver(), 0u);
  ASSERT_FALSE(fake::Launches().empty());
  const fake::Launch& launch = fake::Launches()[0];
  EXPECT_EQ(launch.path, path.contestant);
  EXPECT_EQ(launch.hasDirectory, path.hasDirectory);
  EXPECT_EQ(launch.directory, path.directory);
}

// Built at run time like the table below, which uses it. Objects in one source file are
// initialized in the order of their definitions, so this has to stay above the table.
const std::string kLongFolder = "C:\\" + std::string(600, 'd') + "\\judge";

// The working directory is the path up to its last backslash. A forward slash does not end it:
// C:\judge\tests/sol.exe gives C:\judge. In a drive root the backslash is kept, because C: alone
// means the current folder of that drive. The last two runner names are 618 and 261 characters
// long.
const PathCase kPathCases[] = {
    {"SubFolder", "C:\\judge\\mirb.exe", "mirb.exe tests\\sol.exe j",
     "C:\\judge\\tests\\sol.exe", true, "C:\\judge\\tests"},
    {"RunnerInDriveRoot", "C:\\mirb.exe", "mirb.exe sol.exe j", "C:\\sol.exe",
     true, "C:\\"},
    {"ForwardSlash", "C:\\judge\\mirb.exe", "mirb.exe tests/sol.exe j",
     "C:\\judge\\tests/sol.exe", true, "C:\\judge"},
    {"QuotedNameWithBlank", "C:\\judge\\mirb.exe", "mirb.exe \"my sol.exe\" j",
     "C:\\judge\\my sol.exe", true, "C:\\judge"},
    {"NameLongerThanTheFirstRoom", kLongFolder + "\\mirb.exe",
     "mirb.exe sol.exe j", kLongFolder + "\\sol.exe", true, kLongFolder},
    {"NameJustFillingTheFirstRoom", "C:\\" + std::string(252, 'n') + "\\m.exe",
     "m.exe sol.exe j", "C:\\" + std::string(252, 'n') + "\\sol.exe", true,
     "C:\\" + std::string(252, 'n')},
};

INSTANTIATE_TEST_SUITE_P(Paths, PathTest, testing::ValuesIn(kPathCases),
                         cases::Name<PathCase>);

// Without its own folder the runner can only take the names as they stand,
// relative to the current folder; a judge must be told so.
TEST(Run, UnknownOwnNameIsReportedAndPathsAreLeftAsGiven) {
  PrepareRun();
  fake::Refuse(fake::Op::GetModuleFileNameA, 1, 2);
  // PrepareRun registered the full paths, which are of no use here; the bare names must be known
  // too, or both launches would fail and add their own reports.
  fake::AddProgram("sol.exe");
  fake::AddProgram("jury.exe");
  EXPECT_EQ(fake::RunDriver(), 0u);
  // The report appears once, although two paths are composed without the directory.
  EXPECT_EQ(fake::OutputText(), Report("Cannot get own file name", 2));
  ASSERT_EQ(fake::Launches().size(), 2u);
  EXPECT_EQ(fake::Launches()[0].path, "sol.exe");
  // Without a directory of its own, the child starts in the runner's current one.
  EXPECT_FALSE(fake::Launches()[0].hasDirectory);
}

// No call is refused here: the folder alone has 2u << 20 = 2097152 letters, and that length makes
// the query fail. A name of 618 characters must still succeed, so the runner has to enlarge its
// room but give up at some point, and then goes on with the bare names.
TEST(Run, OwnNameTooLongForAnyRoomIsReported) {
  PrepareRun();
  fake::SetModuleFileName("C:\\" + std::string(2u << 20, 'd') + "\\mirb.exe");
  fake::AddProgram("sol.exe");
  fake::AddProgram("jury.exe");
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), Report("Cannot get own file name", 122));
  ASSERT_EQ(fake::Launches().size(), 2u);
  EXPECT_EQ(fake::Launches()[0].path, "sol.exe");
}

struct StartFailureCase {
  const char* name;
  const char* line;
  // Each program with the error its start gives; 0 lets it start. A path that is not listed fails
  // with error 2.
  std::vector<std::pair<std::string, sys::ErrorCode>> programs;
  std::string expected;
  std::size_t launches;
};

// Names the case in test listings.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailureTest, ReportsAndGoesOn) {
  fake::Reset();
  fake::SetCommandLine(GetParam().line);
  for (const auto& program : GetParam().programs) {
    fake::AddProgram(program.first, program.second);
  }
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), GetParam().expected);
  EXPECT_EQ(fake::Launches().size(), GetParam().launches);
  // Both waits are made even if a child, or both, did not start.
  EXPECT_EQ(fake::Waits().size(), 2u);
  EXPECT_EQ(fake::StdSlot(sys::kStdInput), fake::InitialInput());
  EXPECT_EQ(fake::StdSlot(sys::kStdOutput), fake::InitialOutput());
  // During a launch the standard output slot holds a pipe end. A report written through that slot
  // would reach the other child as data, so this must stay empty.
  EXPECT_EQ(fake::PipeText(), "");
}

// A failed start does not hold up the other child, and reports come in launch order, contestant
// first. The last two cases register a program close to the one asked for, to show that an
// absolute parameter is still joined to the runner's directory and that sol is not taken for
// sol.exe.
const StartFailureCase kStartFailureCases[] = {
    {"MissingContestant",
     "mirb.exe sol.exe jury.exe",
     {{kJury, 0}},
     StartReport(kContestant, 2),
     1},
    {"MissingJury",
     "mirb.exe sol.exe jury.exe",
     {{kContestant, 0}},
     StartReport(kJury, 2),
     1},
    {"BothMissingContestantFirst",
     "mirb.exe sol.exe jury.exe",
     {},
     StartReport(kContestant, 2) + StartReport(kJury, 2),
     0},
    {"NoValidProgram",
     "mirb.exe sol.exe jury.exe",
     {{kContestant, 193}, {kJury, 0}},
     StartReport(kContestant, 193),
     1},
    {"AbsoluteParameterIsAppended",
     "mirb.exe C:\\work\\sol.exe jury.exe",
     {{"C:\\work\\sol.exe", 0}, {kJury, 0}},
     StartReport("C:\\judge\\C:\\work\\sol.exe", 2),
     1},
    {"NoExtensionAdded",
     "mirb.exe sol jury.exe",
     {{kContestant, 0}, {kJury, 0}},
     StartReport("C:\\judge\\sol", 2),
     1},
};

INSTANTIATE_TEST_SUITE_P(Starts, StartFailureTest,
                         testing::ValuesIn(kStartFailureCases),
                         cases::Name<StartFailureCase>);

// In code page 932 the bytes 0x81 and 0x95 each open a two-byte character. The first is followed
// by the letter a, the last by the blank before jury.exe. That blank must still separate the
// parameters: the name is reported with all its 30000 bytes, and the jury starts.
TEST(Run, VeryLongParameterIsReportedWhole) {
  std::string name(30000, 'a');
  name[100] = '\x81';
  name[29999] = '\x95';  // a lead byte as the last byte of the line
  fake::Reset();
  fake::SetCodePage(932);
  fake::SetCommandLine("mirb.exe " + name + " jury.exe");
  fake::AddProgram(kJury);
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), StartReport("C:\\judge\\" + name, 2));
  EXPECT_EQ(fake::Launches().size(), 1u);
}

// One refused call of the launch: its line, then the system's text, and
// the launch goes on to its end.
struct RefusalCase {
  const char* name;
  fake::Op op;
  // Counted from 1 for this operation alone, over the whole run and not per launch.
  std::size_t nth;
  sys::ErrorCode error;
  std::string expected;
  std::size_t launches;
};

// Names the case in test listings.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ReportsTheLineAndTheTextAndGoesOn) {
  const RefusalCase& refusal = GetParam();
  PrepareRun();
  fake::Refuse(refusal.op, refusal.nth, refusal.error);
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(), refusal.expected);
  EXPECT_EQ(fake::Launches().size(), refusal.launches);
  // The restoring steps are always tried, and no line entered a pipe.
  EXPECT_EQ(CountCalls(fake::Op::SetStdHandle), 8u);
  EXPECT_EQ(fake::PipeText(), "");
  // The waits do not depend on what was refused, even if one child was not started.
  EXPECT_EQ(fake::Waits().size(), 2u);
}

// A string built at run time, so it has to stay above the table that uses it in its initializers.
const std::string kIdiotic = "Cannot do things that idiotic Windows wants";

// Each launch makes four SetStdHandle calls: set output, set input, restore output, restore input.
// Number 5 is therefore the jury's first and 8 its last. DuplicateHandle comes twice per launch,
// so 4 is the jury's second. Only a refused CreateProcessA lowers the number of launches. For a
// refused pipe the reports carry 6, from the check of the null ends, and not the 8 given to
// CreatePipe.
const RefusalCase kRefusalCases[] = {
    {"SetStdoutContestant", fake::Op::SetStdHandle, 1, 5,
     Report("Cannot set STDOUT", 5), 2},
    {"SetStdinContestant", fake::Op::SetStdHandle, 2, 5,
     Report("Cannot set STDIN", 5), 2},
    {"RestoreStdoutContestant", fake::Op::SetStdHandle, 3, 5,
     Report("Cannot restore STDOUT", 5), 2},
    {"RestoreStdinContestant", fake::Op::SetStdHandle, 4, 5,
     Report("Cannot restore STDIN", 5), 2},
    {"SetStdoutJury", fake::Op::SetStdHandle, 5, 5,
     Report("Cannot set STDOUT", 5), 2},
    {"RestoreStdinJury", fake::Op::SetStdHandle, 8, 6,
     Report("Cannot restore STDIN", 6), 2},
    {"DuplicateFirst", fake::Op::DuplicateHandle, 1, 6, Report(kIdiotic, 6), 2},
    {"DuplicateLast", fake::Op::DuplicateHandle, 4, 8, Report(kIdiotic, 8), 2},
    {"CreateContestant", fake::Op::CreateProcessA, 1, 5,
     StartReport(kContestant, 5), 1},
    {"CreateJury", fake::Op::CreateProcessA, 2, 8, StartReport(kJury, 8), 1},
    // A pipe that could not be made leaves null ends: the launches take
    // them, and the check of each copy reports them.
    {"FirstPipe", fake::Op::CreatePipe, 1, 8,
     Report(kIdiotic, 6) + Report(kIdiotic, 6), 2},
    {"SecondPipe", fake::Op::CreatePipe, 2, 8,
     Report(kIdiotic, 6) + Report(kIdiotic, 6), 2},
};

INSTANTIATE_TEST_SUITE_P(Calls, RefusalTest, testing::ValuesIn(kRefusalCases),
                         cases::Name<RefusalCase>);

// Call 3 is the contestant's restoring of the output, so its pipe end is still in the slot when
// the jury's start fails. That report must go to the output taken at the start of the run, not to
// whatever the slot holds now.
TEST(Run, RefusedRestoreLeavesTheChildsEndInPlaceButLinesStayOut) {
  PrepareRun();
  fake::Refuse(fake::Op::SetStdHandle, 3, 5);
  fake::Refuse(fake::Op::CreateProcessA, 2, 2);
  EXPECT_EQ(fake::RunDriver(), 0u);
  EXPECT_EQ(fake::OutputText(),
            Report("Cannot restore STDOUT", 5) + StartReport(kJury, 2));
  EXPECT_EQ(fake::PipeText(), "");
}

// The refused first SetStdHandle calls for a report, and writing that report is refused in turn.
// Since the handles are set before the program is started, the run ends with no launch and no
// wait.
TEST(Run, OutputFailingDuringALaunchEndsTheRunWithExitCode1) {
  PrepareRun(fake::Output::File);
  fake::Refuse(fake::Op::SetStdHandle, 1, 5);
  fake::Refuse(fake::Op::WriteFile, 1, 232);
  EXPECT_EQ(fake::RunDriver(), 1u);
  // Only the first write is refused, so the message about it still gets out; the line about STDOUT
  // is lost.
  EXPECT_EQ(fake::OutputText(), "Cannot write console output, error 232\r\n");
  EXPECT_TRUE(fake::Launches().empty());
  EXPECT_TRUE(fake::Waits().empty());
}

// With both pipes refused all four ends are null. Each launch checks two of them and reports each,
// which gives four equal lines, yet both children are still started.
TEST(Run, FailedPipesGiveChildrenNullEnds) {
  PrepareRun();
  fake::Refuse(fake::Op::CreatePipe, 1, 8);
  fake::Refuse(fake::Op::CreatePipe, 2, 8);
  EXPECT_EQ(fake::RunDriver(), 0u);
  ASSERT_EQ(fake::Launches().size(), 2u);
  for (const fake::Launch& launch : fake::Launches()) {
    EXPECT_EQ(launch.input, nullptr);
    EXPECT_EQ(launch.output, nullptr);
  }
  EXPECT_EQ(fake::OutputText(), Report(kIdiotic, 6) + Report(kIdiotic, 6) +
                                    Report(kIdiotic, 6) + Report(kIdiotic, 6));
}

}  // namespace
