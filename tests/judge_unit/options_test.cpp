// mirb-judge's command line: what it takes, its defaults, and every fault
// refused with one line saying what.
#include "judge/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace judge {
namespace {

using Arguments = std::vector<std::string>;

// Both cases fit twice the time limit plus 1000 ms: 2 * 1000 + 1000 = 3000 and 2 * 250 + 1000 =
// 1500. The second case is needed because plain tripling would also give 3000 for the first, but
// 750 here.
TEST(Options, DefaultsFollowTheTimeLimit) {
  Options options;
  std::string error;
  ASSERT_TRUE(ReadOptions({"sol", "jury"}, &options, &error)) << error;
  EXPECT_EQ(options.timeLimitMs, 1000);
  EXPECT_EQ(options.memoryLimitMiB, 256);
  EXPECT_EQ(options.wallLimitMs, 3000);
  EXPECT_EQ(options.juryTimeLimitMs, 3000);
  EXPECT_EQ(options.jury, JuryKind::Testlib);
  EXPECT_EQ(options.contestant, "sol");
  EXPECT_EQ(options.juryProgram, "jury");
  EXPECT_TRUE(options.juryArguments.empty());
  EXPECT_TRUE(options.resultFile.empty());

  Options other;
  ASSERT_TRUE(ReadOptions({"--time-limit", "250", "a", "b"}, &other, &error));
  EXPECT_EQ(other.wallLimitMs, 1500);
  EXPECT_EQ(other.juryTimeLimitMs, 1500);
}

// The value may be joined with '=' or be the next argument. Everything after the jury program is
// passed on untouched, including an empty string and a second "--time-limit", which must not
// disturb the 2000 already read.
TEST(Options, EveryOptionInBothFormsAndTheJurysArgumentsAsTheyStand) {
  Options options;
  std::string error;
  ASSERT_TRUE(ReadOptions(
      {"--time-limit=2000", "--memory-limit", "64", "--wall-limit", "9000",
       "--jury-time-limit=7000", "--jury", "icpc", "--result", "out dir/r.txt",
       "my sol", "jury", "in put.txt", "--time-limit", "", "-"},
      &options, &error))
      << error;
  EXPECT_EQ(options.timeLimitMs, 2000);
  EXPECT_EQ(options.memoryLimitMiB, 64);
  EXPECT_EQ(options.wallLimitMs, 9000);
  EXPECT_EQ(options.juryTimeLimitMs, 7000);
  EXPECT_EQ(options.jury, JuryKind::Icpc);
  EXPECT_EQ(options.resultFile, "out dir/r.txt");
  EXPECT_EQ(options.contestant, "my sol");
  EXPECT_EQ(options.juryArguments,
            (Arguments{"in put.txt", "--time-limit", "", "-"}));

  // "--" ends the options, so "--sol" is taken as the contestant and not refused as unknown.
  Options kinds;
  ASSERT_TRUE(
      ReadOptions({"--jury=exit-code", "--", "--sol", "j"}, &kinds, &error));
  EXPECT_EQ(kinds.jury, JuryKind::ExitCode);
  EXPECT_EQ(kinds.contestant, "--sol");
}

TEST(Options, TheLargestLimitsAreTakenAndTheDefaultsStayWithinThem) {
  Options options;
  std::string error;
  ASSERT_TRUE(ReadOptions(
      {"--time-limit", "2147483647", "--memory-limit", "4194304", "a", "b"},
      &options, &error))
      << error;
  EXPECT_EQ(options.timeLimitMs, kMaxMilliseconds);
  EXPECT_EQ(options.memoryLimitMiB, kMaxMiB);
  // Derived limits are capped: twice 2147483647 plus 1000 would be 4294968294, past the largest
  // value accepted.
  EXPECT_EQ(options.wallLimitMs, kMaxMilliseconds);
  EXPECT_EQ(options.juryTimeLimitMs, kMaxMilliseconds);
  Options wall;
  // The same maximum must be accepted when these two limits are given outright.
  ASSERT_TRUE(ReadOptions(
      {"--wall-limit=2147483647", "--jury-time-limit=2147483647", "a", "b"},
      &wall, &error));
  EXPECT_EQ(wall.wallLimitMs, kMaxMilliseconds);
}

// One refused command line and a piece of text its error must contain.
struct Fault {
  Arguments arguments;
  const char* says;  // part of the one line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Fault's namespace. The
// quotes make empty arguments and leading spaces visible in a failure.
void PrintTo(const Fault& fault, std::ostream* out) {
  for (const std::string& argument : fault.arguments) {
    *out << "'" << argument << "' ";
  }
}

// Carries the table row; each row runs as a test of its own, so one failure does not hide the
// others.
class BadOptions : public testing::TestWithParam<Fault> {};

TEST_P(BadOptions, AreRefusedWithOneLine) {
  Options options;
  std::string error;
  EXPECT_FALSE(ReadOptions(GetParam().arguments, &options, &error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Covers missing programs, zero, signs, spaces, exponents, empty values and unknown names.
// 2147483648 and 4194305 are one above their limits, and 18446744073709551617 is 2^64 + 1, which
// would wrap round to a valid 1 in unchecked 64-bit arithmetic.
const Fault kFaults[] = {
    {{}, "a contestant and a jury"},
    {{"sol"}, "a contestant and a jury"},
    {{"--time-limit", "0", "a", "b"}, "'0'"},
    {{"--time-limit", "-5", "a", "b"}, "'-5'"},
    {{"--time-limit", "1e3", "a", "b"}, "'1e3'"},
    {{"--time-limit", "", "a", "b"}, "''"},
    {{"--time-limit", " 5", "a", "b"}, "' 5'"},
    {{"--time-limit", "+5", "a", "b"}, "'+5'"},
    {{"--time-limit", "2147483648", "a", "b"}, "'2147483648'"},
    {{"--time-limit", "99999999999999999999", "a", "b"},
     "99999999999999999999"},
    {{"--time-limit", "18446744073709551617", "a", "b"}, "1844674407370955161"},
    {{"--memory-limit", "4194305", "a", "b"}, "'4194305'"},
    {{"--memory-limit", "0", "a", "b"}, "--memory-limit"},
    {{"--wall-limit", "x", "a", "b"}, "--wall-limit"},
    {{"--jury-time-limit", "0", "a", "b"}, "--jury-time-limit"},
    {{"--jury", "codeforces", "a", "b"}, "'codeforces'"},
    {{"--jury=", "a", "b"}, "''"},
    {{"--result", "", "a", "b"}, "--result"},
    {{"--result=", "a", "b"}, "--result"},
    {{"--speed", "1", "a", "b"}, "unknown option --speed"},
    {{"--time-limit"}, "needs a value"},
    {{"", "jury"}, "empty"},
    {{"sol", ""}, "empty"},
};

INSTANTIATE_TEST_SUITE_P(Options, BadOptions, testing::ValuesIn(kFaults));

// Names that start with '-' once the options have ended are programs.
TEST(Options, ProgramsWhoseNamesStartWithADash) {
  struct Named {
    Arguments arguments;
    const char* contestant;
    const char* jury;
  };
  // A lone "-" is a program name and ends the options, so the "--x" after it is the jury. "-sol"
  // needs no "--" before it, and a second "--" is itself a name.
  const Named kNamed[] = {
      {{"--", "-sol", "-jury"}, "-sol", "-jury"},
      {{"--time-limit", "5", "-sol", "jury"}, "-sol", "jury"},
      {{"-", "jury"}, "-", "jury"},
      {{"--", "-", "-"}, "-", "-"},
      {{"--", "--", "jury"}, "--", "jury"},
      {{"--memory-limit=8", "-", "--x"}, "-", "--x"},
  };
  for (const Named& named : kNamed) {
    Options options;
    std::string error;
    // A failed ASSERT leaves the whole test, so later rows are not tried; the contestant's name
    // tells which row it was.
    ASSERT_TRUE(ReadOptions(named.arguments, &options, &error))
        << named.contestant << ": " << error;
    EXPECT_EQ(options.contestant, named.contestant);
    EXPECT_EQ(options.juryProgram, named.jury);
  }
}

TEST(Options, AJoinedValueIsAllAfterTheFirstEquals) {
  Options options;
  std::string error;
  ASSERT_TRUE(
      ReadOptions({"--result=a=b.txt", "sol", "jury"}, &options, &error))
      << error;
  EXPECT_EQ(options.resultFile, "a=b.txt");
  Options jury;
  // "--result==" splits at its first '=', leaving the second as the whole value.
  ASSERT_TRUE(
      ReadOptions({"--jury=icpc", "--result==", "s", "j"}, &jury, &error))
      << error;
  EXPECT_EQ(jury.resultFile, "=");
  EXPECT_EQ(jury.jury, JuryKind::Icpc);
}

TEST(Options, WhatFollowsTheJuryIsTheJurysEvenWhenItLooksLikeAnOption) {
  Options options;
  std::string error;
  // An option in this place would fail for want of a value; after the jury it is plain text, and
  // the time limit keeps its default of 1000.
  ASSERT_TRUE(ReadOptions({"a", "b", "--time-limit"}, &options, &error));
  EXPECT_EQ(options.juryArguments, (Arguments{"--time-limit"}));
  EXPECT_EQ(options.timeLimitMs, 1000);
}

// The second argument is the largest value allowed, itself included: with 10, "10" passes and "11"
// does not.
TEST(Options, NumbersAreCheckedForOverflowDigitByDigit) {
  std::int64_t value = 0;
  EXPECT_TRUE(ReadNumber("9223372036854775807", INT64_MAX, &value));
  EXPECT_EQ(value, INT64_MAX);
  // One above INT64_MAX, so the overflow comes from adding the last digit. In the next case, ten
  // times INT64_MAX, it comes from the multiplication by ten.
  EXPECT_FALSE(ReadNumber("9223372036854775808", INT64_MAX, &value));
  EXPECT_FALSE(ReadNumber("92233720368547758070", INT64_MAX, &value));
  // Leading zeros are allowed and do not make the number octal.
  EXPECT_TRUE(ReadNumber("0007", 10, &value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(ReadNumber("11", 10, &value));
  EXPECT_TRUE(ReadNumber("10", 10, &value));
}

}  // namespace
}  // namespace judge
