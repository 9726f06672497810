// The console output: line ends, pieces, hand-over, refusals and the
// system's error text.
#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/fake_system.h"
#include "unit/cases.h"

namespace {

// Runs `body` as the runner would, bound to the output of the moment;
// returns the exit code it ended with, or -1 when it did not end.
long RunLines(const std::function<void()>& body) {
  mirb::BindConsoleOutput();
  try {
    body();
  } catch (const fake::Exit& exit) {
    return exit.code;
  }
  return -1;
}

TEST(Console, EndsEveryLineWithCrLfAndHandsItOverAtOnce) {
  for (fake::Output output :
       {fake::Output::Console, fake::Output::File, fake::Output::Pipe}) {
    fake::Reset(output);
    EXPECT_EQ(RunLines([] {
                mirb::WriteMessageLine("one");
                EXPECT_EQ(fake::OutputText(), "one\r\n");
                mirb::WriteMessageLineWith("Cannot start EXE [%s]", "x y");
              }),
              -1);
    EXPECT_EQ(fake::OutputText(), "one\r\nCannot start EXE [x y]\r\n");
    EXPECT_EQ(fake::OutputWrites(), (std::vector<std::uint32_t>{5, 24}));
  }
}

TEST(Console, HandsOverLongLinesInPiecesOf128Bytes) {
  fake::Reset(fake::Output::File);
  std::string text(300, 'x');
  RunLines([&] { mirb::WriteMessageLine(text.c_str()); });
  EXPECT_EQ(fake::OutputText(), text + "\r\n");
  EXPECT_EQ(fake::OutputWrites(), (std::vector<std::uint32_t>{128, 128, 46}));
}

TEST(Console, RefusedWriteEndsWithExitCode1AfterAReport) {
  fake::Reset(fake::Output::File);
  fake::Refuse(fake::Op::WriteFile, 2, 232);
  EXPECT_EQ(RunLines([] {
              mirb::WriteMessageLine("first");
              mirb::WriteMessageLine("second");
              mirb::WriteMessageLine("never");
            }),
            1);
  EXPECT_EQ(fake::OutputText(),
            "first\r\nCannot write console output, error 232\r\n");
}

// An output that says it took the data but took none would keep the runner
// writing for ever; it is a failure like a refusal.
TEST(Console, WriteThatTakesNothingEndsWithExitCode1) {
  for (std::size_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    fake::Reset(fake::Output::File);
    fake::WriteNothingFrom(nth);
    EXPECT_EQ(RunLines([] {
                mirb::WriteMessageLine("first");
                mirb::WriteMessageLine("never");
              }),
              1);
    EXPECT_EQ(fake::OutputText(), nth == 1 ? "" : "first\r\n");
  }
}

TEST(Console, UnusableOutputEndsWithExitCode1AndNothingWritten) {
  for (fake::Output output : {fake::Output::Null, fake::Output::Invalid}) {
    fake::Reset(output);
    EXPECT_EQ(RunLines([] { mirb::WriteMessageLine("line"); }), 1);
    EXPECT_EQ(fake::OutputText(), "");
  }
}

TEST(Console, BindsToTheOutputOfTheMomentAndStaysThere) {
  fake::Reset(fake::Output::File);
  mirb::BindConsoleOutput();
  sys::SetStdHandle(sys::kStdOutput, nullptr);
  try {
    mirb::WriteMessageLine("still here");
  } catch (const fake::Exit&) {
    ADD_FAILURE() << "the line followed the standard output";
  }
  EXPECT_EQ(fake::OutputText(), "still here\r\n");
}

TEST(Console, LeavesTheLastErrorAsItWas) {
  fake::Reset();
  RunLines([] {
    sys::SetLastError(193);
    mirb::WriteMessageLine("line");
    EXPECT_EQ(sys::GetLastError(), 193u);
  });
}

struct ErrorTextCase {
  const char* name;
  sys::ErrorCode code;
  bool refuseFormat;
  std::string expected;
};

// Names the case in test listings.
void PrintTo(const ErrorTextCase& c, std::ostream* os) { *os << c.name; }

class ErrorTextTest : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorTextTest, WritesTheSystemsText) {
  fake::Reset();
  if (GetParam().refuseFormat) fake::Refuse(fake::Op::FormatMessageA, 1, 8);
  RunLines([] {
    sys::SetLastError(GetParam().code);
    mirb::ReportLastError();
  });
  EXPECT_EQ(fake::OutputText(), GetParam().expected);
  std::size_t formats = 0;
  std::size_t frees = 0;
  for (const fake::Call& call : fake::Calls()) {
    formats += call.op == fake::Op::FormatMessageA;
    frees += call.op == fake::Op::LocalFree;
  }
  EXPECT_EQ(formats, 1u);
  EXPECT_EQ(frees, GetParam().expected == "Cannot get error\r\n" ? 0u : 1u);
}

const ErrorTextCase kErrorTextCases[] = {
    {"AsGivenThenALineEnd", 2, false, "File not found.\r\n\r\n"},
    {"TextWithAnInsert", 193, false, "Bad EXE format for %1.\r\n\r\n"},
    {"NoTextForTheCode", 31337, false, "Cannot get error\r\n"},
    {"FormattingRefused", 2, true, "Cannot get error\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Texts, ErrorTextTest,
                         testing::ValuesIn(kErrorTextCases),
                         cases::Name<ErrorTextCase>);

}  // namespace
