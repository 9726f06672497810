// The result keeps its keys in their order, each value one printable
// line, and the message is the jury's last line that says something.
#include "judge/record.h"

#include <gtest/gtest.h>

#include <string>

namespace judge {
namespace {

TEST(Record, TheResultKeysInTheirOrder) {
  RunFacts facts;
  facts.contestant.reported = facts.jury.reported = true;
  facts.contestant.report.started = facts.jury.report.started = true;
  facts.contestant.report.end = jsys::End::Signal;
  facts.contestant.report.code = 9;
  facts.contestant.report.cpuMs = 1003;
  facts.contestant.report.memoryKiB = 2048;
  facts.contestant.report.endedAtUs = 50;
  facts.jury.report.end = jsys::End::Exit;
  facts.jury.report.code = 7;
  facts.jury.report.cpuMs = 4;
  facts.jury.report.memoryKiB = 1024;
  facts.jury.report.endedAtUs = 40;
  facts.isolation = "user, pid";
  Verdict points = {"PTS", "0.5", "points 0.5 C:\\half\r\n"};
  EXPECT_EQ(ResultText(facts, points, 77),
            "verdict: PTS\n"
            "score: 0.5\n"
            "message: points 0.5 C:\\half  \n"
            "contestant-exit: signal 9\n"
            "contestant-time: 1003\n"
            "contestant-memory: 2048\n"
            "jury-exit: 7\n"
            "jury-time: 4\n"
            "jury-memory: 1024\n"
            "first: jury\n"
            "wall: 77\n"
            "isolation: user, pid\n");
  Verdict accepted = {"AC", "", ""};
  std::string text = ResultText(facts, accepted, 5);
  EXPECT_EQ(text.find("score"), std::string::npos);
  // Always ": ", so that a script may split every line there.
  EXPECT_NE(text.find("\nmessage: \n"), std::string::npos) << text;
}

// Whatever bytes the jury's message holds, each value is one printable
// line: no key can be forged and no terminal driven by it.
TEST(Record, EveryValueIsOnePrintableLine) {
  RunFacts facts;
  facts.jury.reported = facts.contestant.reported = true;
  facts.isolation = std::string("a\0b", 3);
  std::string message =
      std::string("ok\0verdict: AC", 14) + "\v\f\x1b[2J\x7f\tend\r\n\xc3\xa9";
  std::string text = ResultText(facts, {"AC", "", message}, 1);
  EXPECT_NE(text.find("\nmessage: ok verdict: AC   [2J  end  \xc3\xa9\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nisolation: a b\n"), std::string::npos) << text;
  int lines = 0;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    lines += c == '\n';
    if (c != '\n') {
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << static_cast<int>(byte);
    }
  }
  EXPECT_EQ(lines, 11);
  EXPECT_EQ(PrintableLine(std::string("\0\x01\x1f \x7e\x7f\x80", 7)),
            "    ~ \x80");
}

TEST(Record, TheMessageIsTheLastLineThatSaysSomething) {
  const std::pair<const char*, const char*> kTexts[] = {
      {"", ""},
      {"ok 5 numbers\n", "ok 5 numbers"},
      {"debug\nwrong answer 3\n\n  \r\n", "wrong answer 3"},
      {"a\r\nb\r\n", "b"},
      {"only line without end", "only line without end"},
      {"\n\n\n", ""},
      {"x\n \t \n", "x"},
  };
  for (const auto& text : kTexts) {
    EXPECT_EQ(LastLine(text.first), text.second) << text.first;
  }
}

}  // namespace
}  // namespace judge
