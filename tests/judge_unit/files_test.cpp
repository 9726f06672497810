// mirb-judge's own files: the end of a large file read at constant memory,
// and a file replaced whole or not at all.
#include "judge/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "judge/record.h"

namespace judge {
namespace {

std::string Scratch(const char* name) {
  const testing::TestInfo* info =
      testing::UnitTest::GetInstance()->current_test_info();
  return std::string("judge_unit_") + info->name() + "_" + name;
}

TEST(Files, TheTailIsTheLastBytesAndNoMore) {
  std::string path = Scratch("big");
  std::string text;
  for (int line = 0; text.size() < 3 * kJuryErrorTailBytes; ++line) {
    text += "debug line " + std::to_string(line) + "\n";
  }
  text += "wrong answer 3\n";
  ASSERT_TRUE(WriteWhole(path, text));
  std::string tail;
  ASSERT_TRUE(ReadTail(path, kJuryErrorTailBytes, &tail));
  EXPECT_EQ(tail.size(), kJuryErrorTailBytes);
  EXPECT_EQ(tail, text.substr(text.size() - kJuryErrorTailBytes));
  EXPECT_EQ(LastLine(tail), "wrong answer 3");
  ASSERT_TRUE(ReadTail(path, 5, &tail));
  EXPECT_EQ(tail, "er 3\n");
  // A smaller file comes whole; an empty one is empty.
  ASSERT_TRUE(WriteWhole(path, "ok\n"));
  ASSERT_TRUE(ReadTail(path, kJuryErrorTailBytes, &tail));
  EXPECT_EQ(tail, "ok\n");
  ASSERT_TRUE(WriteWhole(path, ""));
  tail = "stale";
  ASSERT_TRUE(ReadTail(path, kJuryErrorTailBytes, &tail));
  EXPECT_EQ(tail, "");
  std::remove(path.c_str());
  EXPECT_FALSE(ReadTail(path, kJuryErrorTailBytes, &tail));
}

TEST(Files, AFileIsReplacedWholeOrLeftAsItWas) {
  std::string path = Scratch("result.txt");
  ASSERT_TRUE(WriteFile(path, "old\n"));
  ASSERT_TRUE(WriteFile(path, "new result\n"));
  std::string text;
  ASSERT_TRUE(ReadFile(path, &text));
  EXPECT_EQ(text, "new result\n");
  EXPECT_FALSE(ReadFile(path + ".part", &text)) << "left beside it";
  // Where nothing can be written, nothing is, and nothing is left.
  std::string nowhere = Scratch("no folder") + "/r.txt";
  EXPECT_FALSE(WriteFile(nowhere, "x\n"));
  EXPECT_FALSE(ReadFile(nowhere, &text));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace judge
