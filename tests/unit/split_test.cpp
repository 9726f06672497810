// How the runner reads its command line into items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_system.h"
#include "unit/cases.h"

namespace {

// Every item of `line`, the runner's name first, as the driver reads them.
std::vector<std::string> Split(const std::string& line) {
  std::vector<char> item(line.size() + 1);
  std::vector<std::string> items;
  const char* at = line.c_str();
  for (;;) {
    at = mirb::ReadItem(at, item.data());
    if (item[0] == 0) break;
    items.emplace_back(item.data());
    EXPECT_LE(items.size(), line.size()) << "no progress";
    if (items.size() > line.size()) break;
  }
  return items;
}

struct SplitCase {
  const char* name;
  int codePage;
  std::string line;
  std::vector<std::string> items;
};

// Names the case in test listings.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheItems) {
  fake::Reset();
  fake::SetCodePage(GetParam().codePage);
  EXPECT_EQ(Split(GetParam().line), GetParam().items);
}

const SplitCase kSplitCases[] = {
    {"Plain",
     0,
     "mirb.exe sol.exe jury.exe",
     {"mirb.exe", "sol.exe", "jury.exe"}},
    {"EmptyQuotedPairIsNoItem",
     0,
     "mirb.exe \"\" sol.exe jury.exe",
     {"mirb.exe", "sol.exe", "jury.exe"}},
    {"EmptyPairsInARow", 0, "mirb.exe \"\"\"\" \"\"  a", {"mirb.exe", "a"}},
    {"EmptyPairBeforeText", 0, "mirb.exe \"\"a b\"\"", {"mirb.exe", "a", "b"}},
    {"QuotedBlank", 0, "mirb.exe \" \" x", {"mirb.exe", " ", "x"}},
    {"QuotedName",
     0,
     "mirb.exe \"my sol.exe\" jury.exe",
     {"mirb.exe", "my sol.exe", "jury.exe"}},
    {"QuotedStretchJoins", 0, "mirb.exe a\"b c\"d", {"mirb.exe", "ab cd"}},
    {"QuotedRunnerName",
     0,
     "\"C:\\My Judge\\mirb.exe\" a b",
     {"C:\\My Judge\\mirb.exe", "a", "b"}},
    {"EverySeparator",
     0,
     "mirb.exe\x01"
     "a\x09\x0a\x0d"
     "b\x1f\x20"
     "c\x20",
     {"mirb.exe", "a", "b", "c"}},
    {"HighBytesBelongToItems",
     0,
     "mirb.exe \x80\xa0\xff x\xe9y",
     {"mirb.exe", "\x80\xa0\xff", "x\xe9y"}},
    {"UnbalancedQuoteRunsToTheEnd", 0, "mirb.exe \"a b", {"mirb.exe", "a b"}},
    {"LoneQuoteAtTheEndIsNoItem", 0, "mirb.exe a \"", {"mirb.exe", "a"}},
    {"BackslashesAreOrdinary",
     0,
     "mirb.exe a\\\" b\\",
     {"mirb.exe", "a\\ b\\"}},
    {"OnlyBlanks", 0, "  \t ", {}},
    {"DoubleByteCharactersStayWhole",
     932,
     "mirb.exe \x95\x5c\x81\x40 b",
     {"mirb.exe", "\x95\x5c\x81\x40", "b"}},
    {"LeadByteBeforeABlank", 932, "mirb.exe \x81 b", {"mirb.exe", "\x81", "b"}},
    {"LeadByteBeforeAQuote",
     932,
     "mirb.exe \x81\"a b\"",
     {"mirb.exe",
      "\x81"
      "a b"}},
    {"LeadByteLastOfTheLine",
     932,
     "mirb.exe a \x95",
     {"mirb.exe", "a", "\x95"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, SplitTest, testing::ValuesIn(kSplitCases),
                         cases::Name<SplitCase>);

}  // namespace
