// The judge-side example, judge_run, with the real runner: the run is
// stopped at its limit with nothing of it left, an ordinary run ends with
// its verdict, and judge_run's own failures say what failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace {

using harness::Output;

// judge_run writes its lines through the C library, which ends them as the
// system's text files end.
#ifdef _WIN32
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

std::string Program(const std::string& name) {
  return name + harness::ProgramSuffix();
}

char Separator() { return harness::ProgramFolder().back(); }

std::string JudgeRun() {
  return harness::ProgramFolder() + Program("judge_run");
}

// The bundled example's folder, beside the folder of the programs.
std::string ExampleFolder() {
  std::string folder = harness::ProgramFolder();
  std::size_t parent = folder.rfind(Separator(), folder.size() - 2);
  return folder.substr(0, parent + 1) + "example" + Separator();
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// The milliseconds of judge_run's one line "<word> after N ms" at the end
// of `out`, with what came before it in `before`; -1 when there is no such
// line.
long Reported(const std::string& out, const std::string& word,
              std::string* before = nullptr) {
  std::string text = WithoutLineEnd(out);
  std::size_t start = text.rfind('\n');
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = text.substr(start);
  if (before != nullptr) *before = out.substr(0, start);
  std::string head = word + " after ";
  std::string tail = " ms";
  if (line.compare(0, head.size(), head) != 0 || line.size() <= head.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return -1;
  }
  std::string digits =
      line.substr(head.size(), line.size() - head.size() - tail.size());
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stol(digits);
}

// Loopers, each appending its process id to a heartbeat file for ever: two
// as contestant and jury, or one that the contestant left behind. What
// judge_run left running is looked at after it returned and before the
// harness ends anything itself.
class JudgeStops : public testing::Test {
 protected:
  void SetUp() override {
    heartbeat_ = harness::ProgramFolder() + "judge-heartbeat-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() +
                 ".txt";
    std::remove(heartbeat_.c_str());
    harness::SetVariable("MIRB_TEST_HEARTBEAT", heartbeat_);
  }

  void TearDown() override { std::remove(heartbeat_.c_str()); }

  std::function<void()> Examine() {
    return [this] {
      // Only the last run counts where the harness had to run again.
      running_.clear();
      // A beat under way when the end came is given time to land.
      harness::Pause(100);
      first_ = ReadFile(heartbeat_);
      harness::Pause(400);
      second_ = ReadFile(heartbeat_);
      std::istringstream lines(second_);
      std::string word;
      unsigned long id = 0;
      std::set<unsigned long> ids;
      while (lines >> word >> id) ids.insert(id);
      for (unsigned long each : ids) {
        running_.emplace_back(
            each, harness::ProgramRuns(
                      each, harness::ProgramFolder() + Program("looper")));
      }
    };
  }

  void ExpectNothingOfTheRunLeft(std::size_t loopers = 2) {
    EXPECT_FALSE(first_.empty()) << "the loopers never ran";
    EXPECT_EQ(second_.size(), first_.size()) << "the heartbeat still grows";
    EXPECT_EQ(running_.size(), loopers) << second_;
    for (const auto& looper : running_) {
      EXPECT_FALSE(looper.second) << "looper " << looper.first << " still runs";
    }
  }

  std::vector<std::string> Parameters(const std::string& limit) {
    return {limit, Program("looper"), Program("looper")};
  }

 private:
  std::string heartbeat_;
  std::string first_;
  std::string second_;
  std::vector<std::pair<unsigned long, bool>> running_;
};

TEST_F(JudgeStops, TheWholeRunAtTheLimit) {
  harness::Outcome outcome = harness::RunAndExamine(
      JudgeRun(), Parameters("700"), Output::File, 60, Examine());
  ASSERT_TRUE(outcome.ended) << "judge_run overstayed\n"
                             << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 2) << outcome.out << outcome.err;
  long milliseconds = Reported(outcome.out, "stopped");
  EXPECT_GE(milliseconds, 700) << outcome.out;
  EXPECT_LT(milliseconds, 1200) << outcome.out;
  EXPECT_EQ(outcome.out,
            "stopped after " + std::to_string(milliseconds) + " ms" + kLineEnd);
  // It waits for nothing after the end: not for the children, not for the
  // runner's output.
  EXPECT_LT(outcome.seconds, 5.0);
  ExpectNothingOfTheRunLeft();
}

// A judge's own supervisor may end judge_run itself: the run must not
// outlive it. Where the system has a request to end, judge_run ends the
// run and then ends as the request asked; on Windows it is killed, and
// closing its job ends the run.
TEST_F(JudgeStops, TheWholeRunWhenItIsEndedItself) {
  harness::Outcome outcome = harness::RunAndExamine(
      JudgeRun(), Parameters("30000"), Output::File, 60, Examine(), 700);
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.out, "");
#ifndef _WIN32
  EXPECT_EQ(outcome.exitCode, 128 + 15) << outcome.err;
  EXPECT_NE(outcome.err.find("judge_run: interrupted by signal 15"),
            std::string::npos)
      << outcome.err;
#endif
  ExpectNothingOfTheRunLeft();
}

// The runner has ended with both its programs, but the contestant left a
// looper of its own behind: judge_run ends that too.
TEST_F(JudgeStops, WhatTheRunLeftBehindWhenItEndedByItself) {
  harness::Outcome outcome = harness::RunAndExamine(
      JudgeRun(), {"20000", Program("starter"), Program("quitter")},
      Output::File, 60, Examine());
  ASSERT_TRUE(outcome.ended) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  long milliseconds = Reported(outcome.out, "ended");
  EXPECT_GE(milliseconds, 0) << outcome.out;
  EXPECT_LT(milliseconds, 20000) << outcome.out;
  EXPECT_NE(outcome.err.find("starter: done"), std::string::npos)
      << outcome.err;
  ExpectNothingOfTheRunLeft(1);
}

TEST(Judge, BundledExampleEndsByItselfWithItsVerdict) {
  std::string folder = ExampleFolder();
  std::string verdict = folder + "verdict.txt";
  std::remove(verdict.c_str());
  harness::Outcome outcome = harness::RunProgram(
      folder + Program("judge_run"),
      {"20000", Program("good"), Program("jury")}, Output::File, 60);
  ASSERT_TRUE(outcome.ended) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  long milliseconds = Reported(outcome.out, "ended");
  EXPECT_GE(milliseconds, 0) << outcome.out;
  EXPECT_LT(milliseconds, 20000) << outcome.out;
  EXPECT_EQ(ReadFile(verdict).compare(0, 9, "accepted:"), 0)
      << ReadFile(verdict) << outcome.err;
}

TEST(Judge, ParameterWithBlanksReachesTheRunnerAsOneItem) {
  std::string name = Program("no such program");
  harness::Outcome outcome = harness::RunProgram(
      JudgeRun(), {"20000", name, Program("quitter")}, Output::File, 60);
  ASSERT_TRUE(outcome.ended) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  std::string runnerSaid;
  EXPECT_GE(Reported(outcome.out, "ended", &runnerSaid), 0) << outcome.out;
  EXPECT_EQ(runnerSaid,
            "Cannot start EXE [" + harness::ProgramFolder() + name + "]\r\n" +
                harness::SystemReport(harness::MissingProgramCode()));
  EXPECT_NE(outcome.err.find("quitter: done"), std::string::npos)
      << outcome.err;
}

// A copy of judge_run in a folder without the runner: it looks beside
// itself, neither in the folder it was started from nor where it was built.
TEST(Judge, LooksForTheRunnerBesideItself) {
  std::string folder = harness::ProgramFolder() + "sub" + Separator();
  std::string copy = folder + Program("judge_run");
  harness::WriteTextFile(copy, ReadFile(JudgeRun()), true);
  harness::Outcome outcome = harness::RunProgram(
      copy, {"20000", Program("quitter"), Program("quitter")}, Output::File,
      60);
  ASSERT_TRUE(outcome.ended) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "");
  unsigned code = harness::MissingProgramCode();
  EXPECT_EQ(outcome.err, "judge_run: cannot start " + folder + Program("mirb") +
                             ", error " + std::to_string(code) + ": " +
                             WithoutLineEnd(harness::SystemReport(code)) +
                             kLineEnd);
  std::remove(copy.c_str());
}

struct FailureCase {
  const char* name;
  std::vector<std::string> parameters;
  std::string said;
};

// Names the case in test listings.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JudgeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(JudgeFailure, ExitsWithOneSaysWhyAndStartsNothing) {
  const FailureCase& failure = GetParam();
  harness::Outcome outcome =
      harness::RunProgram(JudgeRun(), failure.parameters, Output::File, 30);
  ASSERT_TRUE(outcome.ended) << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "judge_run: " + failure.said + kLineEnd);
}

const char kUsage[] = "usage: judge_run LIMIT_MS CONTESTANT JURY";

std::string BadLimit(const std::string& limit) {
  return "LIMIT_MS must be a whole number of milliseconds from 1 to "
         "2147483647, not \"" +
         limit + "\"";
}

const std::string kQuitter = Program("quitter");

const FailureCase kFailureCases[] = {
    {"NoParameters", {}, kUsage},
    {"TwoParameters", {"1000", kQuitter}, kUsage},
    {"FourParameters", {"1000", kQuitter, kQuitter, kQuitter}, kUsage},
    {"LimitNotANumber", {"soon", kQuitter, kQuitter}, BadLimit("soon")},
    {"LimitWithAUnit", {"700ms", kQuitter, kQuitter}, BadLimit("700ms")},
    {"LimitEmpty", {"", kQuitter, kQuitter}, BadLimit("")},
    {"LimitZero", {"0", kQuitter, kQuitter}, BadLimit("0")},
    {"LimitNegative", {"-700", kQuitter, kQuitter}, BadLimit("-700")},
    {"LimitBeyondTheRange",
     {"2147483648", kQuitter, kQuitter},
     BadLimit("2147483648")},
#ifndef _WIN32
    // The harness's Windows command line cannot carry a double quote.
    {"DoubleQuoteInAParameter",
     {"1000", "quit\"ter", kQuitter},
     "a parameter cannot hold a double quote: quit\"ter"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Judge, JudgeFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
