// The two directory cuts: the runner's own directory, and a child's
// working directory.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "fake/fake_system.h"
#include "launcher/launcher.h"
#include "unit/cases.h"

namespace {

struct CutCase {
  const char* name;
  int codePage;
  bool posix;
  std::string path;
  std::string runnerDirectory;
  std::string workingDirectory;
};

// Names the case in test listings.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutTest, GivesTheDirectories) {
  const CutCase& cut = GetParam();
  fake::Reset();
  fake::SetCodePage(cut.codePage);
  fake::SetPosixPaths(cut.posix);
  EXPECT_EQ(cut.path.substr(0, mirb::CutRunnerDirectory(cut.path.c_str())),
            cut.runnerDirectory);
  EXPECT_EQ(cut.path.substr(0, mirb::CutWorkingDirectory(cut.path.c_str())),
            cut.workingDirectory);
}

const CutCase kCutCases[] = {
    {"Folder", 0, false, "C:\\judge\\sol.exe", "C:\\judge\\", "C:\\judge"},
    {"SubFolder", 0, false, "C:\\judge\\tests\\sol.exe", "C:\\judge\\tests\\",
     "C:\\judge\\tests"},
    {"DriveRoot", 0, false, "C:\\sol.exe", "C:\\", "C:\\"},
    {"ForwardSlashIsNoSeparator", 0, false, "C:\\judge\\tests/sol.exe",
     "C:\\judge\\", "C:\\judge"},
    {"DriveRelative", 0, false, "C:sol.exe", "C:", "C:"},
    {"RootOfTheCurrentDrive", 0, false, "\\sol.exe", "\\", "\\"},
    {"DoubledSeparator", 0, false, "C:\\judge\\\\sol.exe", "C:\\judge\\\\",
     "C:\\judge\\\\"},
    {"NoSeparator", 0, false, "sol.exe", "", ""},
    {"OnlyAForwardSlash", 0, false, "tests/sol.exe", "", ""},
    {"SingleByteBackslashAfterHighByte", 0, false, "C:\\j\x95\\sol.exe",
     "C:\\j\x95\\", "C:\\j\x95"},
    {"TrailByteIsNoSeparator", 932, false, "C:\\judge\\\x95\x5csol.exe",
     "C:\\judge\\", "C:\\judge"},
    {"TrailByteBeforeSeparator", 932, false, "C:\\\x95\x5c\\sol.exe",
     "C:\\\x95\x5c\\", "C:\\\x95\x5c"},
    {"SameBytesSingleByte", 0, false, "C:\\\x95\x5c\\sol.exe", "C:\\\x95\x5c\\",
     "C:\\\x95\x5c\\"},
    {"LeadByteLast", 932, false, "C:\\judge\\\x95", "C:\\judge\\", "C:\\judge"},
    {"PosixFolder", 0, true, "/judge/sol", "/judge/", "/judge"},
    {"PosixRoot", 0, true, "/sol", "/", "/"},
    {"PosixNoBackslashOrColon", 0, true, "a:b\\sol.exe", "", ""},
    {"PosixRelative", 0, true, "tests/sol", "tests/", "tests"},
};

INSTANTIATE_TEST_SUITE_P(Rules, CutTest, testing::ValuesIn(kCutCases),
                         cases::Name<CutCase>);

}  // namespace
