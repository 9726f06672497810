// What the POSIX layer makes of the names it was started with: the
// arguments as the runner's command line, and the runner's own file when
// the system does not tell it (no /proc), found as the shell found it.
#include "system/names_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_system.h"
#include "unit/cases.h"

namespace {

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> parameters;  // the items after the runner's name
};

// Names the case in test listings.
void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class ArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

// The arguments become the command line, which the driver reads back: the
// runner's name must be exactly one item, whatever bytes it holds, or a
// parameter is taken for it (or the name for a parameter).
TEST_P(ArgumentsTest, EachArgumentIsOneItemAndTheNameIsAlwaysOne) {
  fake::Reset();
  std::vector<const char*> argv;
  for (const std::string& argument : GetParam().arguments) {
    argv.push_back(argument.c_str());
  }
  char* line =
      sys::ComposeCommandLine(static_cast<int>(argv.size()), argv.data());
  ASSERT_NE(line, nullptr);
  std::vector<char> item(std::strlen(line) + 1);
  const char* at = mirb::ReadItem(line, item.data());
  EXPECT_EQ(item[0] != 0, !argv.empty())
      << "no item for the runner's name in [" << line << "]";
  std::vector<std::string> parameters;
  for (;;) {
    at = mirb::ReadItem(at, item.data());
    if (item[0] == 0) break;
    parameters.emplace_back(item.data());
    ASSERT_LE(parameters.size(), argv.size()) << "no progress";
  }
  EXPECT_EQ(parameters, GetParam().parameters) << "line [" << line << "]";
  std::free(line);
}

const ArgumentsCase kArgumentsCases[] = {
    {"Plain", {"/judge/mirb", "sol", "jury"}, {"sol", "jury"}},
    {"EmptyName", {"", "probe", "probe"}, {"probe", "probe"}},
    {"EmptyNameWithThreeParameters",
     {"", "a", "probe", "probe"},
     {"a", "probe", "probe"}},
    {"NameOfQuotesOnly",
     {"\"\"", "a", "probe", "probe"},
     {"a", "probe", "probe"}},
    {"NameOfOneQuote", {"\"", "probe", "probe"}, {"probe", "probe"}},
    {"NameWithBlanksAndQuotes", {"my \"judge\" mirb", "a", "b"}, {"a", "b"}},
    {"NameOfSeparatorsOnly", {" \t\x01", "a", "b"}, {"a", "b"}},
    {"NoArgumentsAtAll", {}, {}},
    {"BlanksStayInsideAParameter",
     {"mirb", "my sol", "jury"},
     {"my sol", "jury"}},
    {"QuoteInsideAParameterIsDropped", {"mirb", "a\"b", "c"}, {"ab", "c"}},
    {"EmptyParameterIsNone", {"mirb", "", "jury"}, {"jury"}},
    // Enough items that a room one byte short for each would be overrun
    // (under the sanitizers): the name that stands in for an empty one
    // takes more than the empty argument, and every item a blank before it.
    {"EmptyNameWithFourParameters",
     {"", "a", "b", "c", "d"},
     {"a", "b", "c", "d"}},
    {"TenItems",
     {"mirb", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
     {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
};

INSTANTIATE_TEST_SUITE_P(Names, ArgumentsTest,
                         testing::ValuesIn(kArgumentsCases),
                         cases::Name<ArgumentsCase>);

// A simulated file system: what lies at each path, with the whole name it
// resolves to, and every path that was looked at.
struct Entry {
  sys::FileKind kind;
  bool executable;
  std::string whole;
};

// Each kind of entry the search meets, under the whole name it gives.
Entry Program(const std::string& whole) {
  return {sys::FileKind::File, true, whole};
}
// Not executable by the caller: mode 0644, or 0744 of another owner.
Entry Text(const std::string& whole) {
  return {sys::FileKind::File, false, whole};
}
// Folders carry the execute (search) permission.
Entry Folder(const std::string& whole) {
  return {sys::FileKind::Folder, true, whole};
}
// A device or a named pipe, with the execute permission set.
Entry Device(const std::string& whole) {
  return {sys::FileKind::Other, true, whole};
}

std::map<std::string, Entry> Files;
std::vector<std::string> LookedAt;

sys::FileFacts Examine(const char* path) {
  LookedAt.emplace_back(path);
  auto found = Files.find(path);
  if (found == Files.end()) return {sys::FileKind::Nothing, false};
  return {found->second.kind, found->second.executable};
}

char* WholeName(const char* path) {
  auto found = Files.find(path);
  if (found == Files.end()) return nullptr;
  const std::string& whole = found->second.whole;
  char* copy = static_cast<char*>(std::malloc(whole.size() + 1));
  std::memcpy(copy, whole.c_str(), whole.size() + 1);
  return copy;
}

struct SearchCase {
  const char* name;
  const char* startName;
  const char* searchPath;  // null: no search path at all
  std::map<std::string, Entry> files;
  std::string found;  // empty: none
  std::vector<std::string> lookedAt;
};

// Names the case in test listings.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, FindsTheRunnerAsTheShellDid) {
  const SearchCase& search = GetParam();
  Files = search.files;
  LookedAt.clear();
  char* found = sys::FindProgram(search.startName, search.searchPath,
                                 sys::FileSystem{Examine, WholeName});
  EXPECT_EQ(found != nullptr ? std::string(found) : std::string(),
            search.found);
  EXPECT_EQ(LookedAt, search.lookedAt);
  std::free(found);
}

const SearchCase kSearchCases[] = {
    {"InTheSecondFolderOfThePath",
     "mirb",
     "/usr/bin:/opt/judge:/bin",
     {{"/opt/judge/mirb", Program("/opt/judge/mirb")},
      {"/bin/mirb", Program("/bin/mirb")}},
     "/opt/judge/mirb",
     {"/usr/bin/mirb", "/opt/judge/mirb"}},
    {"ThroughALinkItIsTheTarget",
     "mirb",
     "/usr/local/bin",
     {{"/usr/local/bin/mirb", Program("/opt/judge/mirb")}},
     "/opt/judge/mirb",
     {"/usr/local/bin/mirb"}},
    {"EmptyFolderIsTheCurrentOne",
     "mirb",
     "/usr/bin::/bin",
     {{"./mirb", Program("/judge/mirb")}},
     "/judge/mirb",
     {"/usr/bin/mirb", "./mirb"}},
    {"EmptyLastFolderIsTheCurrentOne",
     "mirb",
     "/usr/bin:",
     {{"./mirb", Program("/judge/mirb")}},
     "/judge/mirb",
     {"/usr/bin/mirb", "./mirb"}},
    {"NameWithASlashIsNotSearched",
     "bin/mirb",
     "/usr/bin",
     {{"bin/mirb", Program("/judge/bin/mirb")},
      {"/usr/bin/bin/mirb", Program("/wrong")}},
     "/judge/bin/mirb",
     {"bin/mirb"}},
    {"NotInThePath",
     "mirb",
     "/usr/bin:/bin",
     {},
     "",
     {"/usr/bin/mirb", "/bin/mirb"}},
    {"NoPathAtAll",
     "mirb",
     nullptr,
     {{"./mirb", Program("/judge/mirb")}},
     "",
     {}},
    {"EmptyName", "", "/usr/bin", {{"/usr/bin/", Folder("/usr/bin")}}, "", {}},
    // What the shell cannot start it passes over, and goes on searching.
    {"FolderOfThatNameIsPassedOver",
     "mirb",
     "/usr/lib:/opt/judge",
     {{"/usr/lib/mirb", Folder("/usr/lib/mirb")},
      {"/opt/judge/mirb", Program("/opt/judge/mirb")}},
     "/opt/judge/mirb",
     {"/usr/lib/mirb", "/opt/judge/mirb"}},
    {"FileWithoutExecutePermissionIsPassedOver",
     "mirb",
     "/home/judge/src:/opt/judge",
     {{"/home/judge/src/mirb", Text("/home/judge/src/mirb")},
      {"/opt/judge/mirb", Program("/opt/judge/mirb")}},
     "/opt/judge/mirb",
     {"/home/judge/src/mirb", "/opt/judge/mirb"}},
    {"DeviceIsPassedOver",
     "mirb",
     "/dev:/opt/judge",
     {{"/dev/mirb", Device("/dev/mirb")},
      {"/opt/judge/mirb", Program("/opt/judge/mirb")}},
     "/opt/judge/mirb",
     {"/dev/mirb", "/opt/judge/mirb"}},
    {"OnlyAFolderAndATextFileIsNone",
     "mirb",
     "/usr/lib:/home/judge/src",
     {{"/usr/lib/mirb", Folder("/usr/lib/mirb")},
      {"/home/judge/src/mirb", Text("/home/judge/src/mirb")}},
     "",
     {"/usr/lib/mirb", "/home/judge/src/mirb"}},
    {"NameWithASlashThatIsAFolderIsNone",
     "judge/mirb",
     "/opt/judge",
     {{"judge/mirb", Folder("/judge/mirb")},
      {"/opt/judge/judge/mirb", Program("/wrong")}},
     "",
     {"judge/mirb"}},
    {"NameWithASlashWithoutExecutePermissionIsNone",
     "./mirb",
     "/opt/judge",
     {{"./mirb", Text("/judge/mirb")}},
     "",
     {"./mirb"}},
};

INSTANTIATE_TEST_SUITE_P(Paths, SearchTest, testing::ValuesIn(kSearchCases),
                         cases::Name<SearchCase>);

}  // namespace
