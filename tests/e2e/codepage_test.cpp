// The runner under a double-byte ANSI code page (932), with the system's
// own rule for the characters of a path: a lead byte and a second byte
// that may be '\'. Under Wine the code page comes from the locale the
// tests start it with (see tests/CMakeLists.txt); MIRB_TEST_NO_CP932 says
// why there is none.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "e2e/harness.h"

namespace {

// U+8868 in code page 932: a lead byte, then '\' as its second byte.
const char kCharacter[] = "\x95\x5C";

struct FolderCase {
  const char* name;
  std::string folder;   // in the runner's folder
  std::string program;  // a copy of the child that says its folder
};

// Names the case in test listings.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class CodePage932 : public testing::TestWithParam<FolderCase> {};

TEST_P(CodePage932, ProgramStartsInItsFolder) {
  if (GetACP() != 932) {
    const char* reason = std::getenv("MIRB_TEST_NO_CP932");
    if (reason != nullptr) GTEST_SKIP() << "no code page 932: " << reason;
    const char* locales = std::getenv("LOCPATH");
    FAIL() << "the ANSI code page is " << GetACP()
           << ", not 932, with the locales made in "
           << (locales != nullptr ? locales : "(LOCPATH not set)");
  }
  const FolderCase& path = GetParam();
  std::string runnerFolder = harness::ProgramFolder();
  std::string folder = runnerFolder + path.folder;
  CreateDirectoryA(folder.c_str(), nullptr);
  std::string program = folder + "\\" + path.program;
  ASSERT_TRUE(CopyFileA((runnerFolder + "sub\\cwd.exe").c_str(),
                        program.c_str(), FALSE))
      << program << ": error " << GetLastError();
  harness::Outcome outcome =
      harness::Run({path.folder + "\\" + path.program, "quitter.exe"},
                   harness::Output::File, 30);
  DeleteFileA(program.c_str());
  ASSERT_TRUE(outcome.ended) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("cwd: " + folder + "\n"), std::string::npos)
      << outcome.err;
}

// With the character only in the folder's name, a scan byte by byte still
// finds the right last separator, and takes the one before it for a root's
// (keeping it), which names the same folder. In the program's own name, it
// takes the second byte for the last separator and names a folder that
// does not exist.
const FolderCase kFolderCases[] = {
    {"FolderName", std::string("dbcs1") + kCharacter, "cwd.exe"},
    {"FolderAndProgramName", std::string("dbcs2") + kCharacter,
     std::string("a") + kCharacter + ".exe"},
};

INSTANTIATE_TEST_SUITE_P(Folders, CodePage932, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
