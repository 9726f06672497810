// The verdict rules, as one table: each row the two sides' ends and the
// run's facts, and the verdict they must give.
#include "judge/verdict.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace judge {
namespace {

using jsys::End;

// One side that ended by itself: `end` with `code`, at `at` ms.
Side Ended(End end, std::int64_t code, std::int64_t at) {
  // Starts from a default Side, so each flag that is not set here, such as cpuLimitHit or
  // endedByRun, keeps its default until a row changes it through With.
  Side side;
  side.reported = true;
  side.report.started = true;
  side.report.end = end;
  side.report.code = code;
  // Rows are judged by comparing this moment with the other side's and with stoppedAtUs: 100
  // against 200 makes the contestant the first to end, 300 against 200 makes it the jury.
  side.report.endedAtUs = at;
  // 10 ms and 1000 KiB lie far below the limits that GiveTheVerdict sets (1000 ms and 65536 KiB),
  // so a row goes over a limit only where it says so itself.
  side.report.cpuMs = 10;
  side.report.memoryKiB = 1000;
  return side;
}

// The plain end of most rows: the contestant at 100 and the jury at 200, so that the jury is not
// first unless a row is about that.
Side Exit(std::int64_t code, std::int64_t at) {
  return Ended(End::Exit, code, at);
}

// A side that did report, but only that its start failed. `started` keeps its default, and the
// text must turn up in the verdict's message, as the rows JuryNotStarted and ContestantNotStarted
// check.
Side NotStarted(const char* text) {
  Side side;
  side.reported = true;
  side.report.startError = text;
  // The earliest moment in the table, so a contestant that could not start counts as ending before
  // the jury's Exit(1, 200), and the row gives RE instead of WA.
  side.report.endedAtUs = 1;
  return side;
}

// Nothing is set, not even `reported`, which must therefore be false by default. The rows expect
// JE when the jury's report is absent and RE when the contestant's is.
Side NoReport() { return Side(); }

// Applies one change to a finished side, such as With(Exit(0, 200), ...) with cpuMs set to 5001.
// The side comes by value, so a shared constant passed in stays as it was, and the change reaches
// the report but not `reported`.
template <typename Change>
Side With(Side side, Change change) {
  change(&side.report);
  return side;
}

// One row of the table: what goes into Decide, then what must come out. Row fills it by position,
// so a field that is added or moved here has to be added or moved there too.
struct Case {
  const char* name;
  JuryKind kind;
  Side contestant;
  Side jury;
  bool wallLimitHit;
  // Copied into the facts as the jury's message; Decide takes the score of a points verdict from
  // it.
  const char* juryMessage;
  const char* verdict;
  // Compared whole, so an empty text demands that the verdict has no score.
  const char* score;
  const char* message;  // a part the verdict's message must hold
  // Zero in each row that does not pass through Stopped.
  std::int64_t stoppedAtUs;
};

// Serves as contestant and as jury. These constants must stand above kCases: objects in one source
// file are initialised in the order they are written, and the table copies them while it is being
// built.
const Side kCrashed = Ended(End::Signal, 11, 100);
// The code is held in 64 bits, so 0xC0000005 stays a positive number and can be printed as it is
// written here.
const Side kException = Ended(End::Exception, 0xC0000005, 100);

// Lets a row leave out the score and the part of the message when it has nothing to say about
// them; a left out score is still checked to be empty, a left out message part matches any
// message.
Case Row(const char* name, JuryKind kind, Side contestant, Side jury, bool wall,
         const char* said, const char* verdict, const char* score = "",
         const char* message = "") {
  // The closing 0 is stoppedAtUs, which Stopped replaces.
  return {name, kind, contestant, jury, wall, said, verdict, score, message, 0};
}

// The same, for a run stopped at `stoppedAt` (the wall limit).
Case Stopped(Case row, std::int64_t stoppedAt) {
  // `row` is a copy made for this call, so the change stays with the row that is returned.
  row.stoppedAtUs = stoppedAt;
  return row;
}

// Short names for the three kinds of jury, so that the rows of the table stay readable.
const JuryKind kTestlib = JuryKind::Testlib;
const JuryKind kIcpc = JuryKind::Icpc;
const JuryKind kCode = JuryKind::ExitCode;

// The numbers in the group comments give the order in which the rules apply, so a lower number
// wins where two fit. In JuryFirstWrongThenContestantCrashed the jury's code 1 at 200 comes before
// the signal at 300 and rule 2 gives WA; with both at 100 the contestant counts as first and rule
// 4 gives RE. A new rule needs rows against its neighbours, not just a row of its own.
const Case kCases[] = {
    // 5. The jury's own verdict once nothing before it applies.
    Row("TestlibAccepted", kTestlib, Exit(0, 100), Exit(0, 200), false, "ok 3",
        "AC", "", "ok 3"),
    Row("TestlibWrong", kTestlib, Exit(0, 100), Exit(1, 200), false,
        "wrong answer 4 != 5", "WA", "", "wrong answer 4 != 5"),
    Row("TestlibPresentation", kTestlib, Exit(0, 100), Exit(2, 200), false,
        "expected int", "PE"),
    Row("TestlibPoints", kTestlib, Exit(0, 100), Exit(7, 200), false,
        "points 0.5 half of it", "PTS", "0.5", "half of it"),
    Row("TestlibPointsNumberAlone", kTestlib, Exit(0, 100), Exit(7, 200), false,
        "12 of 20", "PTS", "12"),
    Row("TestlibPointsThenATab", kTestlib, Exit(0, 100), Exit(7, 200), false,
        "points 0.75\tof it", "PTS", "0.75"),
    Row("TestlibPointsAfterBlanks", kTestlib, Exit(0, 100), Exit(7, 200), false,
        "  \tpoints 3 of 4", "PTS", "3"),
    Row("IcpcAccepted", kIcpc, Exit(0, 100), Exit(42, 200), false, "", "AC"),
    Row("IcpcWrong", kIcpc, Exit(0, 100), Exit(43, 200), false, "", "WA"),
    Row("ExitCodeAccepted", kCode, Exit(0, 100), Exit(0, 200), false, "", "AC"),
    Row("ExitCodeAnyOtherIsWrong", kCode, Exit(0, 100), Exit(3, 200), false, "",
        "WA"),
    // 1. A jury that failed decides nothing, whatever the contestant did.
    Row("TestlibFail", kTestlib, Exit(0, 100), Exit(3, 200), false,
        "FAIL bad test", "JE", "", "FAIL bad test"),
    Row("TestlibUnknownCode", kTestlib, Exit(0, 100), Exit(5, 200), false, "",
        "JE", "", "exit code 5"),
    // testlib's other codes (4 dirt, 8 unexpected end, 16 bad points) are
    // none a verdict may rest on.
    Row("TestlibCodeFourIsNoVerdict", kTestlib, Exit(0, 100), Exit(4, 200),
        false, "", "JE", "", "exit code 4"),
    Row("TestlibCodeEightIsNoVerdict", kTestlib, Exit(0, 100), Exit(8, 200),
        false, "", "JE", "", "exit code 8"),
    Row("TestlibCodeSixteenIsNoVerdict", kTestlib, Exit(0, 100), Exit(16, 200),
        false, "", "JE", "", "exit code 16"),
    Row("PointsWithoutScore", kTestlib, Exit(0, 100), Exit(7, 200), false,
        "points given", "JE"),
    Row("IcpcZeroIsUnknown", kIcpc, Exit(0, 100), Exit(0, 200), false, "",
        "JE"),
    Row("IcpcOneIsUnknown", kIcpc, Exit(0, 100), Exit(1, 200), false, "", "JE"),
    Row("JuryCrashed", kTestlib, Exit(0, 100), kCrashed, false, "", "JE", "",
        "signal 11"),
    Row("JuryException", kCode, Exit(0, 100),
        Ended(End::Exception, 0xC0000005, 200), false, "", "JE", "",
        "exception 0xC0000005"),
    Row("JuryNotStarted", kTestlib, Exit(0, 100),
        NotStarted("No such file or directory"), false, "", "JE", "",
        "No such file or directory"),
    Row("JuryWithoutReport", kTestlib, Exit(0, 100), NoReport(), false, "",
        "JE"),
    Row("JuryOverItsTime", kTestlib, Exit(0, 100),
        With(Exit(0, 200), [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        false, "", "JE"),
    Row("JuryOverItsTimeWithoutTheFlag", kTestlib, Exit(0, 100),
        With(Exit(0, 200), [](jsys::SideReport* r) { r->cpuMs = 5001; }), false,
        "", "JE"),
    Row("JuryAtExactlyItsTimeLimitIsNotOver", kTestlib, Exit(0, 100),
        With(Exit(0, 200), [](jsys::SideReport* r) { r->cpuMs = 5000; }), false,
        "ok", "AC"),
    Row("JuryOverItsTimeBeatsContestantTimeLimit", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        With(Exit(1, 200), [](jsys::SideReport* r) { r->cpuMs = 5001; }), false,
        "", "JE"),
    Row("JuryOverItsTimeBeatsContestantMemoryLimit", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) { r->memoryLimitHit = true; }),
        With(Exit(0, 200), [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        false, "", "JE"),
    Row("JuryOverItsTimeBeatsItsOwnWrongAnswerFirst", kTestlib,
        Ended(End::Signal, 11, 300),
        With(Exit(1, 200), [](jsys::SideReport* r) { r->cpuMs = 5001; }), false,
        "wrong answer 1", "JE"),
    Row("JuryOverItsTimeBeatsTheWallLimit", kTestlib,
        With(Ended(End::Signal, 9, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        With(Ended(End::Signal, 9, 3000),
             [](jsys::SideReport* r) {
               // The run ended this jury, which alone would lead to ILE as in the row WallLimit.
               // One millisecond above its own 5000 makes it a failed jury, and that is decided
               // earlier.
               r->endedByRun = true;
               r->cpuMs = 5001;
             }),
        true, "", "JE"),
    Row("JuryCrashBeatsContestantTimeLimit", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        kCrashed, false, "", "JE"),
    // 2. The jury that ended first with WA or PE beats what came after.
    Row("JuryFirstWrongThenContestantCrashed", kTestlib,
        Ended(End::Signal, 11, 300), Exit(1, 200), false, "wrong", "WA"),
    Row("JuryFirstPresentationThenContestantOverTime", kTestlib,
        With(Ended(End::Signal, 9, 300),
             [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        Exit(2, 200), false, "", "PE"),
    Row("JuryFirstWrongThenWallLimit", kTestlib,
        With(Ended(End::Signal, 9, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        Exit(1, 200), true, "", "WA"),
    Row("JuryFirstWrongExitCodeKind", kCode, Ended(End::Signal, 11, 300),
        Exit(4, 200), false, "", "WA"),
    Row("JuryFirstAcceptedThenContestantCrashed", kTestlib,
        Ended(End::Signal, 11, 300), Exit(0, 200), false, "", "RE"),
    Row("EndsAtTheSameMomentCountAsContestantFirst", kTestlib, kCrashed,
        Exit(1, 100), false, "", "RE"),
    // 3. The contestant's limits, then the wall limit.
    Row("TimeLimitHit", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        Exit(1, 200), false, "unexpected end", "TLE"),
    Row("TimeOverWithoutTheFlag", kTestlib,
        With(Exit(0, 100), [](jsys::SideReport* r) { r->cpuMs = 1001; }),
        Exit(0, 200), false, "", "TLE"),
    Row("TimeAtTheLimitIsNoFault", kTestlib,
        With(Exit(0, 100), [](jsys::SideReport* r) { r->cpuMs = 1000; }),
        Exit(0, 200), false, "", "AC"),
    Row("MemoryLimitHit", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) { r->memoryLimitHit = true; }),
        Exit(1, 200), false, "", "MLE"),
    Row("MemoryAtExactlyTheLimitIsNoFault", kTestlib,
        With(Exit(0, 100), [](jsys::SideReport* r) { r->memoryKiB = 65536; }),
        Exit(0, 200), false, "", "AC"),
    Row("MemoryOverWithoutTheFlag", kTestlib,
        With(Exit(0, 100), [](jsys::SideReport* r) { r->memoryKiB = 65537; }),
        Exit(0, 200), false, "", "MLE"),
    Row("FailedAllocationIsMemory", kTestlib,
        With(Exit(3, 100),
             [](jsys::SideReport* r) { r->memoryLimitHit = true; }),
        Exit(1, 200), false, "", "MLE"),
    Row("TimeBeforeMemory", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) {
               // Both flags are set at once, so the row settles which of them is looked at first:
               // time, hence TLE and not MLE.
               r->cpuLimitHit = true;
               r->memoryLimitHit = true;
             }),
        Exit(1, 200), false, "", "TLE"),
    Row("WallLimit", kTestlib,
        With(Ended(End::Signal, 9, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        With(Ended(End::Signal, 9, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        true, "", "ILE"),
    Row("WallLimitJuryEndedByRunOnWindows", kTestlib,
        With(Ended(End::Exit, 1, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        With(Ended(End::Exit, 1, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        true, "", "ILE"),
    // The contestant ended by its guard is seen to end after the jury that
    // ended on the end of its input.
    Stopped(Row("JuryEndedOnItsInputsEndAfterTheStop", kTestlib,
                With(Exit(1, 3020),
                     [](jsys::SideReport* r) { r->endedByRun = true; }),
                Exit(2, 3010), true, "expected integer", "ILE"),
            2990),
    Stopped(Row("JuryCrashedAfterTheStop", kTestlib,
                With(Exit(1, 3000),
                     [](jsys::SideReport* r) { r->endedByRun = true; }),
                Ended(End::Signal, 11, 3010), true, "", "ILE"),
            2990),
    Stopped(Row("JuryWrongBeforeTheStopStillCounts", kTestlib,
                With(Ended(End::Signal, 9, 3000),
                     [](jsys::SideReport* r) { r->endedByRun = true; }),
                Exit(1, 200), true, "", "WA"),
            2990),
    Row("TimeLimitBeforeWallLimit", kTestlib,
        With(Ended(End::Signal, 9, 100),
             [](jsys::SideReport* r) { r->cpuLimitHit = true; }),
        With(Ended(End::Signal, 9, 3000),
             [](jsys::SideReport* r) { r->endedByRun = true; }),
        true, "", "TLE"),
    // 4. The contestant's own end.
    Row("ContestantCrashed", kTestlib, kCrashed, Exit(1, 200), false, "", "RE",
        "", "signal 11"),
    Row("ContestantException", kTestlib, kException, Exit(1, 200), false, "",
        "RE", "", "exception 0xC0000005"),
    Row("ContestantNonZero", kTestlib, Exit(3, 100), Exit(0, 200), false, "",
        "RE", "", "exit code 3"),
    Row("ContestantNotStarted", kTestlib, NotStarted("Permission denied"),
        Exit(1, 200), false, "", "RE", "", "Permission denied"),
    Row("ContestantWithoutReport", kTestlib, NoReport(), Exit(0, 200), false,
        "", "RE"),
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case. A failed row
// is then shown by its name and not as the raw bytes of the struct.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// Has no state of its own; it only ties the tests below to a Case as their parameter.
class Rules : public testing::TestWithParam<Case> {};

// Turns a row into the facts of a run, decides once and compares the three parts of the verdict.
// The limits are the same for all rows, so the rows can be written against them.
TEST_P(Rules, GiveTheVerdict) {
  const Case& row = GetParam();
  RunFacts facts;
  facts.kind = row.kind;
  // The rows at the edges depend on these three numbers: 1000, 65536 and 5000 are still within the
  // limit, while 1001, 65537 and 5001 are over it even without the flag. Changing a limit here
  // means changing those rows.
  facts.timeLimitMs = 1000;
  facts.memoryLimitKiB = 65536;
  facts.juryTimeLimitMs = 5000;
  facts.wallLimitHit = row.wallLimitHit;
  // JuryFirstWrongThenWallLimit leaves this at 0 and still expects WA, so a zero must not be taken
  // for a stop that came before the jury's end.
  facts.stoppedAtUs = row.stoppedAtUs;
  facts.contestant = row.contestant;
  facts.jury = row.jury;
  facts.juryMessage = row.juryMessage;
  Verdict verdict = Decide(facts);
  EXPECT_EQ(verdict.name, row.verdict);
  EXPECT_EQ(verdict.score, row.score);
  // Looks for a part only, because the verdict may add words around it. An empty part is found in
  // any text, so for such rows only the next check says something about the message.
  EXPECT_NE(verdict.message.find(row.message), std::string::npos)
      << verdict.message;
  // Holds also where the jury said nothing, as in IcpcAccepted, so the verdict has to bring a text
  // of its own there.
  EXPECT_FALSE(verdict.message.empty());
}

INSTANTIATE_TEST_SUITE_P(Verdict, Rules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // The row's name becomes the end of the test's name, as in
                           // Verdict/Rules.GiveTheVerdict/WallLimit. GoogleTest therefore needs
                           // the names to be unique and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The word "points" is optional but must stand whole, so "pointsy 2" has no score. The number must
// end at a blank or at the end of the text, which refuses "12abc", and it takes no sign. A point
// without digits after it is dropped: "points 5. ok" gives "5".
TEST(Verdict, ScoreIsTheNumberAtTheStartOfThePointsMessage) {
  const std::pair<const char*, const char*> kScores[] = {
      {"points 0.5 half", "0.5"},
      {"points 7", "7"},
      {"  3.25", "3.25"},
      {"points 5. ok", "5"},
      {"points 0.5\thalf", "0.5"},
      {"7\t", "7"},
      {"   points 2 more", "2"},
      {" \t points\t9", "9"},
      {"pointsy 2", ""},
      {"points", ""},
      {"ok 1", ""},
      {"12abc", ""},
      {"points -1", ""},
      {"", ""},
  };
  for (const auto& score : kScores) {
    // An empty result stands for no score; the input is printed on failure because the rows have
    // no names.
    EXPECT_EQ(ReadScore(score.first), score.second) << score.first;
  }
}

// One report is changed step by step. No limit flag is ever set on it, so the texts come from the
// end and the code alone.
TEST(Verdict, ExitTextsAsTheResultGivesThem) {
  jsys::SideReport report;
  // A report that nobody filled in has no end to tell, and that reads "none" instead of an exit
  // code 0.
  EXPECT_EQ(ExitText(report), "none");
  report.end = End::Exit;
  report.code = 0;
  EXPECT_EQ(ExitText(report), "0");
  report.code = 255;
  EXPECT_EQ(ExitText(report), "255");
  report.end = End::Signal;
  report.code = 11;
  EXPECT_EQ(ExitText(report), "signal 11");
  report.end = End::Exception;
  // Exceptions are written as eight capital hexadecimal digits, unlike exit codes and signals,
  // which are decimal. Both codes used here are above 2147483647, so a conversion to a signed
  // 32-bit number on the way would show.
  report.code = 0xC00000FD;
  EXPECT_EQ(ExitText(report), "exception 0xC00000FD");
  report.code = 0x80000003;
  EXPECT_EQ(ExitText(report), "exception 0x80000003");
}

// An end mirb-judge made reads the same on every system, and never as an
// end the program made itself.
TEST(Verdict, AnEndMirbJudgeMadeReadsKilled) {
  // One end with the three flags that say who may have caused it, and the text it must give.
  struct Mark {
    End end;
    std::int64_t code;
    bool cpu, memory, run;
    const char* text;
  };
  // "killed" needs two things together: a flag that is set, and an end of the sort mirb-judge
  // makes, which is signal 9, signal 24 with the CPU flag, or kEndedExitCode. A flag with signal
  // 11 or exit code 1 is not enough, nor is kEndedExitCode without a flag, which then reads as its
  // plain number.
  const Mark kMarks[] = {
      {End::Signal, 9, true, false, false, "killed"},
      {End::Signal, 9, false, true, false, "killed"},
      {End::Signal, 9, false, false, true, "killed"},
      {End::Signal, 24, true, false, false, "killed"},
      {End::Exit, jsys::kEndedExitCode, true, false, false, "killed"},
      {End::Exit, jsys::kEndedExitCode, false, false, true, "killed"},
      {End::Exit, jsys::kEndedExitCode, false, true, false, "killed"},
      // The program's own ends, also where a limit was hit.
      {End::Signal, 9, false, false, false, "signal 9"},
      {End::Signal, 11, false, false, true, "signal 11"},
      {End::Exit, 1, true, false, false, "1"},
      {End::Exit, 1, false, false, true, "1"},
      {End::Exit, 3, false, true, false, "3"},
      {End::Exit, jsys::kEndedExitCode, false, false, false, "1296714545"},
      {End::Exception, 0xC0000017, false, true, false, "exception 0xC0000017"},
  };
  for (const Mark& mark : kMarks) {
    // A fresh report for each mark, so that no flag is carried over from the one before.
    jsys::SideReport report;
    report.started = true;
    report.end = mark.end;
    report.code = mark.code;
    report.cpuLimitHit = mark.cpu;
    report.memoryLimitHit = mark.memory;
    report.endedByRun = mark.run;
    EXPECT_EQ(ExitText(report), mark.text) << mark.code;
  }
}

}  // namespace
}  // namespace judge
