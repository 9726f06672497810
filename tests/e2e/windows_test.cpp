// The Windows runner as Windows callers start it, and the limits of its
// Windows system layer, on the real system (or Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// The bundled example's folder, beside the folder of the programs.
std::string ExampleFolder() {
  std::string folder = harness::ProgramFolder();
  std::size_t parent = folder.rfind('\\', folder.size() - 2);
  return folder.substr(0, parent + 1) + "example\\";
}

// A copy of the bundled example in a folder of its own beside it, so that
// tests running at the same time never share its verdict file.
std::string CopyExample(const std::string& name) {
  std::string source = ExampleFolder();
  std::string folder = source.substr(0, source.size() - 1) + "-" + name + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  for (const char* file :
       {"mirb.exe", "jury.exe", "good.exe", "bad.exe", "input.txt"}) {
    EXPECT_TRUE(
        CopyFileA((source + file).c_str(), (folder + file).c_str(), FALSE))
        << source << file << ": error " << GetLastError();
  }
  return folder;
}

#define EXPECT_RUN_ENDED(outcome)                                 \
  ASSERT_TRUE((outcome).ended) << "killed at the time limit\n"    \
                               << (outcome).out << (outcome).err; \
  EXPECT_EQ((outcome).exitCode, 0) << (outcome).out << (outcome).err

struct CallerCase {
  const char* name;
  harness::Caller caller;
};

// Names the case in test listings.
void PrintTo(const CallerCase& c, std::ostream* os) { *os << c.name; }

class StartedBy : public testing::TestWithParam<CallerCase> {};

// A runner without a console of its own gives its children a console each;
// they must still talk through their pipes, and write their standard error
// where the runner's goes.
TEST_P(StartedBy, ExamplePlaysAndTheCallersHandlesGetTheLines) {
  const CallerCase& start = GetParam();
  std::string folder = CopyExample(start.name);
  std::string verdictFile = folder + "verdict.txt";
  struct Play {
    const char* contestant;
    const char* verdict;
  } plays[] = {{"good.exe", "accepted: found in "},
               {"bad.exe", "wrong answer: out of questions"}};
  for (const Play& play : plays) {
    SCOPED_TRACE(play.contestant);
    DeleteFileA(verdictFile.c_str());
    harness::Outcome outcome = harness::RunAsCaller(
        folder + "mirb.exe", {play.contestant, "jury.exe"}, start.caller, 30);
    EXPECT_RUN_ENDED(outcome);
    std::string verdict = harness::ReadTextFile(verdictFile);
    EXPECT_EQ(verdict.compare(0, std::strlen(play.verdict), play.verdict), 0)
        << verdict << outcome.err;
    if (start.caller.namesHandles) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_NE(outcome.err.find(std::string("jury: ") + play.verdict),
                std::string::npos)
          << outcome.err;
    }
  }
  // A contestant that cannot be started: the runner says so, and the jury
  // finds no contestant. Without standard handles the runner has nowhere to
  // say it, and ends there.
  DeleteFileA(verdictFile.c_str());
  harness::Outcome outcome = harness::RunAsCaller(
      folder + "mirb.exe", {"missing.exe", "jury.exe"}, start.caller, 30);
  ASSERT_TRUE(outcome.ended) << outcome.out << outcome.err;
  std::string verdict = harness::ReadTextFile(verdictFile);
  if (!start.caller.namesHandles) {
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(verdict, "");
    return;
  }
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out,
            "Cannot start EXE [" + folder + "missing.exe]\r\n" +
                harness::SystemReport(harness::MissingProgramCode()));
  EXPECT_EQ(verdict.rfind("protocol violation", 0), 0u) << verdict;
  EXPECT_NE(outcome.err.find("jury: protocol violation"), std::string::npos)
      << outcome.err;
}

const CallerCase kCallerCases[] = {
    {"DetachedWithOwnHandles", {DETACHED_PROCESS, true}},
    {"DetachedWithoutHandles", {DETACHED_PROCESS, false}},
    {"NoWindow", {CREATE_NO_WINDOW, true}},
    {"NoFlag", {0, true}},
};

INSTANTIATE_TEST_SUITE_P(Callers, StartedBy, testing::ValuesIn(kCallerCases),
                         [](const testing::TestParamInfo<CallerCase>& info) {
                           return std::string(info.param.name);
                         });

// A program path of MAX_PATH characters or more is refused before the
// system sees it, as Windows refuses it to a program that is not long-path
// aware, with the system's text for ERROR_FILENAME_EXCED_RANGE. The program
// exists in every case, so a path let through starts it.
struct LengthCase {
  const char* name;
  std::size_t length;
  bool refused;
};

// Names the case in test listings.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class PathLength : public testing::TestWithParam<LengthCase> {};

TEST_P(PathLength, FromMaxPathOnIsRefusedWithItsOwnError) {
  const LengthCase& path = GetParam();
  std::string folder = harness::ProgramFolder();
  // One name of its own for each case, so that cases may run at once.
  std::size_t nameLength = path.length - folder.size();
  if (folder.size() + 5 > path.length || nameLength > 255) {
    GTEST_SKIP() << "no name of " << nameLength << " characters fits in "
                 << folder;
  }
  std::string name = std::string(nameLength - 4, 'q') + ".exe";
  ASSERT_EQ((folder + name).size(), path.length);
  ASSERT_TRUE(CopyFileA((folder + "quitter.exe").c_str(),
                        (folder + name).c_str(), FALSE))
      << "error " << GetLastError();
  harness::Outcome outcome =
      harness::Run({name, "quitter.exe"}, harness::Output::File, 30);
  DeleteFileA((folder + name).c_str());
  EXPECT_RUN_ENDED(outcome);
  if (path.refused) {
    EXPECT_EQ(outcome.out,
              "Cannot start EXE [" + folder + name + "]\r\n" +
                  harness::SystemReport(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(outcome.err, "quitter: done\n");
  } else {
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "quitter: done\nquitter: done\n");
  }
}

const LengthCase kLengthCases[] = {
    {"OneBelowMaxPath", MAX_PATH - 1, false},
    {"MaxPath", MAX_PATH, true},
    {"OneAboveMaxPath", MAX_PATH + 1, true},
};

INSTANTIATE_TEST_SUITE_P(Lengths, PathLength, testing::ValuesIn(kLengthCases),
                         [](const testing::TestParamInfo<LengthCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
