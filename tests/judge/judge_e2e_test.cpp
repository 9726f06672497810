// mirb-judge end to end: the real program, the real runner and the child
// programs of judge_child.cpp, as a judge's operator calls them. Every run
// is also checked for what it must never do: leave a process, a control
// group or a temporary file behind, or say anything but the result lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "e2e/harness.h"
#include "judge_harness.h"

namespace {

using jharness::Launch;
using jharness::Result;

char Separator() { return harness::ProgramFolder().back(); }

std::string Program(const std::string& name) {
  return harness::ProgramFolder() + name + harness::ProgramSuffix();
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

// The system's own text for `code`, as one line.
std::string SystemText(unsigned code) {
  return WithoutLineEnd(harness::SystemReport(code));
}

// How the result names a crash by a bad memory access.
std::string CrashExit() {
#ifdef _WIN32
  return "exception 0xC0000005";
#else
  return "signal " + std::to_string(SIGSEGV);
#endif
}

// ---- the result ------------------------------------------------------------

const char* const kKeys[] = {"verdict",
                             "score",
                             "message",
                             "contestant-exit",
                             "contestant-time",
                             "contestant-memory",
                             "jury-exit",
                             "jury-time",
                             "jury-memory",
                             "first",
                             "wall",
                             "isolation"};

const std::set<std::string> kNumbers = {"contestant-time", "contestant-memory",
                                        "jury-time", "jury-memory", "wall"};

struct Lines {
  std::map<std::string, std::string> values;
  std::string fault;  // empty when the text is a well-formed result

  std::string operator[](const std::string& key) const {
    auto found = values.find(key);
    return found == values.end() ? "<none>" : found->second;
  }
  long long Number(const std::string& key) const {
    std::string text = (*this)[key];
    if (text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::stoll(text);
  }
};

// The result as scripts read it: `key: value` lines, each key
// once, in this order, score only with PTS, figures as whole numbers.
Lines ReadResult(const std::string& out) {
  Lines lines;
  std::istringstream text(out);
  std::size_t next = 0;
  const std::size_t count = sizeof kKeys / sizeof kKeys[0];
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(": ");
    std::string key = line.substr(0, colon);
    if (colon == std::string::npos) {
      key = line.substr(0, line.find(':'));
      if (line != key + ":") {
        lines.fault = "not a key: value line: [" + line + "]";
        return lines;
      }
    }
    std::string value =
        colon == std::string::npos ? "" : line.substr(colon + 2);
    while (next < count && key != kKeys[next]) ++next;
    if (next == count) {
      lines.fault = "key out of order or unknown: " + key;
      return lines;
    }
    ++next;
    lines.values[key] = value;
  }
  for (const char* key : kKeys) {
    bool wanted = std::string(key) != "score" || lines["verdict"] == "PTS";
    if (wanted != (lines.values.count(key) != 0)) {
      lines.fault =
          std::string(wanted ? "missing key " : "unwanted key ") + key;
      return lines;
    }
  }
  for (const std::string& key : kNumbers) {
    if (lines.Number(key) < 0) {
      lines.fault = key + " is not a whole number: " + lines[key];
      return lines;
    }
  }
  return lines;
}

// ---- a folder for each test, with its input files --------------------------

std::string TestName() {
  const testing::TestInfo* info =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  return name;
}

// The test's own working folder, with a blank in its path: the programs
// run there, and the jury's relative file names mean files there.
std::string WorkFolder() {
  return harness::ProgramFolder() + "judge runs" + Separator() + TestName() +
         Separator();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Beaters(const std::string& heartbeat) {
  std::istringstream text(ReadFile(heartbeat));
  std::set<std::string> ids;
  std::string word, id;
  while (text >> word >> id) ids.insert(id);
  return {ids.begin(), ids.end()};
}

// What is still beating in the heartbeat file after the run: whether it
// still grows, and which of the beating processes still run.
struct Beating {
  bool grows = false;
  std::vector<std::string> running;
  std::size_t beaters = 0;
};

Beating StillBeating(const std::string& heartbeat,
                     const std::vector<std::string>& programs) {
  Beating beating;
  // A beat under way when the end came is given time to land.
  harness::Pause(100);
  std::string first = ReadFile(heartbeat);
  harness::Pause(300);
  beating.grows = ReadFile(heartbeat).size() != first.size();
  std::vector<std::string> ids = Beaters(heartbeat);
  beating.beaters = ids.size();
  for (const std::string& id : ids) {
    for (const std::string& program : programs) {
      if (harness::ProgramRuns(std::stoul(id), program)) {
        beating.running.push_back(id + " " + program);
      }
    }
  }
  return beating;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "  " + item + "\n";
  return text;
}

// The run's processes whose program file is called `name`, wherever it
// lies (a sandboxed program's path is the one inside its own root).
std::vector<unsigned long> ProcessesNamed(const std::string& name) {
  std::vector<unsigned long> found;
  for (unsigned long pid : jharness::ProcessesOfRun("")) {
    std::string path = jharness::ProgramOf(pid);
    std::size_t cut = path.find_last_of("/\\");
    std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    if (file == name || file == name + ".exe") found.push_back(pid);
  }
  return found;
}

class JudgeRun : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = WorkFolder();
    jharness::MakeEmptyFolder(folder_);
    jharness::MakeEmptyFolder(folder_ + "feedback");
    heartbeat_ = folder_ + "heartbeat.txt";
  }

  // A run from the work folder, with the heartbeat file named.
  Launch InFolder(const std::vector<std::string>& arguments) {
    Launch launch;
    launch.arguments = arguments;
    launch.folder = folder_;
    launch.environment["JC_HEARTBEAT"] = heartbeat_;
    return launch;
  }

  // Checks what every run must hold: the result lines on standard
  // output, and nothing of the run left behind.
  Lines ExpectResult(const Result& result) {
    EXPECT_TRUE(result.ended) << "mirb-judge overstayed\n"
                              << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    Lines lines = ReadResult(result.out);
    EXPECT_EQ(lines.fault, "") << result.out;
    ExpectNothingLeft(result);
    if (lines.fault.empty()) {
      EXPECT_LE(lines.Number("wall"), result.seconds * 1000 + 20) << result.out;
      EXPECT_TRUE(lines["first"] == "contestant" || lines["first"] == "jury")
          << result.out;
    }
    return lines;
  }

  void ExpectNothingLeft(const Result& result) {
    EXPECT_TRUE(result.leftover.empty())
        << "still running after mirb-judge ended:\n"
        << Joined(result.leftover);
    EXPECT_TRUE(result.groupsLeft.empty()) << Joined(result.groupsLeft);
    EXPECT_TRUE(result.temporaryLeft.empty())
        << "left in its temporary folder:\n"
        << Joined(result.temporaryLeft);
  }

  std::string folder_;
  std::string heartbeat_;
};

using jharness::WithoutGroups;

// ---- the scenario table ----------------------------------------------------

// Where a case's figures come from: under Wine the processor time of
// another process reads as (nearly) zero, and a job keeps no figures; a
// process's own memory can be read while it runs.
enum class Figures {
  None,      // the case needs none
  Checked,   // times are checked, but the verdict does not need them
  Decisive,  // the verdict itself comes from times
  Memory,    // memory figures only, which Wine gives too
};

using Check = void (*)(const Lines&);

struct Scenario {
  const char* name;
  const char* contestant;  // a child program's name, or a file in the folder
  const char* jury;        // jc_testlib or jc_icpc
  const char* test;        // the jury's input file
  std::vector<std::string> options;
  const char* verdict;
  // Values the result must have; "{crash}" stands for a crash's end,
  // "{missing}" and "{invalid}" for the system's texts for a missing file
  // and a file that is no program, "{cwd}" for the work folder; a value
  // starting with '~' need only be contained.
  std::vector<std::pair<std::string, std::string>> keys;
  Figures figures = Figures::None;
  Check check = nullptr;
  std::map<std::string, std::string> environment = {};
  // The jury's arguments; empty: input.txt output.txt answer.txt for
  // testlib, input.txt answer.txt feedback for icpc.
  std::vector<std::string> juryArguments = {};
  bool noJuryArguments = false;
  // Runs made, each of which must hold: where the verdict rests on which
  // side the system lets end first, one run may pass by luck.
  int runs = 1;
  // Where mirb-judge cannot make control groups (Linux).
  bool withoutGroups = false;
};

void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.name;
}

std::string Expand(const std::string& value, const std::string& folder) {
  if (value == "{crash}") return CrashExit();
  if (value == "{missing}") return SystemText(harness::MissingProgramCode());
  if (value == "~{missing}") {
    return "~" + SystemText(harness::MissingProgramCode());
  }
  if (value == "{invalid}") return SystemText(harness::InvalidProgramCode());
  if (value == "{cwd}") return "cwd: " + folder.substr(0, folder.size() - 1);
  return value;
}

class Scenarios : public JudgeRun,
                  public testing::WithParamInterface<Scenario> {
 protected:
  void RunOnce(const Scenario& scenario, Launch launch);
};

TEST_P(Scenarios, GiveTheirVerdictAndLeaveNothing) {
  const Scenario& scenario = GetParam();
  if (scenario.figures == Figures::Decisive && harness::UnderWine()) {
    GTEST_SKIP() << "Wine reports no processor time of another process and "
                    "keeps no job figures, and this verdict comes from them";
  }
  WriteFile(folder_ + "input.txt", scenario.test);
  WriteFile(folder_ + "answer.txt", "42\n");
  harness::WriteTextFile(folder_ + "notaprogram" + harness::ProgramSuffix(),
                         "this is text, not a program\n", true);
  if (std::string(scenario.contestant) == "my solution") {
    harness::WriteTextFile(folder_ + "my solution" + harness::ProgramSuffix(),
                           ReadFile(Program("jc_good")), true);
  }
  std::vector<std::string> arguments = scenario.options;
  // The contestant by a path relative to the work folder, the jury by its
  // full path.
  std::string contestant = scenario.contestant;
  if (contestant.compare(0, 3, "jc_") == 0) {
    contestant = std::string("..") + Separator() + ".." + Separator() +
                 contestant + harness::ProgramSuffix();
  } else {
    contestant += harness::ProgramSuffix();
  }
  arguments.push_back(contestant);
  arguments.push_back(Program(scenario.jury));
  std::vector<std::string> juryArguments = scenario.juryArguments;
  if (juryArguments.empty() && !scenario.noJuryArguments) {
    juryArguments =
        std::string(scenario.jury) == "jc_icpc"
            ? std::vector<std::string>{"input.txt", "answer.txt", "feedback"}
            : std::vector<std::string>{"input.txt", "output.txt", "answer.txt"};
  }
  arguments.insert(arguments.end(), juryArguments.begin(), juryArguments.end());
  Launch launch = InFolder(arguments);
  for (const auto& setting : scenario.environment) {
    launch.environment[setting.first] = setting.second;
  }
  if (scenario.withoutGroups) {
    std::string why = WithoutGroups(&launch);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  for (int run = 1; run <= scenario.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " of " +
                 std::to_string(scenario.runs));
    std::remove(heartbeat_.c_str());
    RunOnce(scenario, launch);
    if (HasFailure()) break;
  }
  if ((scenario.figures == Figures::Checked ||
       scenario.figures == Figures::Decisive) &&
      harness::UnderWine()) {
    GTEST_SKIP() << "Wine reports no processor time of another process: "
                    "times not checked";
  }
}

void Scenarios::RunOnce(const Scenario& scenario, Launch launch) {
  Beating beating;
  bool beat = false;
  launch.examine = [&] {
    beat = jharness::Exists(heartbeat_);
    if (beat) {
      beating = StillBeating(
          heartbeat_, {Program(scenario.contestant), Program(scenario.jury)});
    }
  };
  Result result = jharness::Run(launch);
  // Shown for the record of each platform's results (ctest -V).
  std::string shown = result.out;
  for (char& c : shown) {
    if (c == '\n') c = '|';
  }
  std::printf("%s: %s\n", scenario.name, shown.c_str());
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], scenario.verdict) << result.out << result.err;
  for (const auto& key : scenario.keys) {
    std::string wanted = Expand(key.second, folder_);
    if (!wanted.empty() && wanted[0] == '~') {
      EXPECT_NE(lines[key.first].find(wanted.substr(1)), std::string::npos)
          << key.first << " should hold " << wanted.substr(1) << "\n"
          << result.out;
    } else {
      EXPECT_EQ(lines[key.first], wanted) << key.first << "\n" << result.out;
    }
  }
  // The contestant's standard error is mirb-judge's; the jury's is kept.
  if (std::string(scenario.contestant) == "jc_good" &&
      (lines["verdict"] == "AC" || lines["verdict"] == "PTS")) {
    EXPECT_NE(result.err.find("jc_good: answered 42"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(result.err.find("jury: secret"), std::string::npos) << result.err;
  if (beat) {
    EXPECT_GE(beating.beaters, 3u) << "the escapers never ran";
    EXPECT_FALSE(beating.grows) << "the heartbeat still grows";
    EXPECT_TRUE(beating.running.empty()) << Joined(beating.running);
  }
  bool wineFigures =
      scenario.figures == Figures::None || scenario.figures == Figures::Memory;
  if (scenario.check != nullptr && (wineFigures || !harness::UnderWine())) {
    scenario.check(lines);
  }
}

std::vector<std::string> Limits(const std::string& time,
                                const std::string& wall) {
  return {"--time-limit", time, "--wall-limit", wall};
}

void SmallFigures(const Lines& lines) {
  EXPECT_LT(lines.Number("contestant-time"), 300);
  EXPECT_GT(lines.Number("contestant-memory"), 0);
  EXPECT_LT(lines.Number("contestant-memory"), 64 * 1024);
  EXPECT_LT(lines.Number("jury-time"), 300);
  EXPECT_GT(lines.Number("jury-memory"), 0);
}

// Ended at its limit, not long after it and not at the wall limit.
void EndedAtTheTimeLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("contestant-time"), 500);
  EXPECT_LT(lines.Number("contestant-time"), 800);
  EXPECT_LT(lines.Number("wall"), 3000);
}

// Where a memory controller keeps the limit, the peak stops at it.
void OverTheMemoryLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("contestant-memory"), 64 * 1024);
  EXPECT_LT(lines.Number("wall"), 10000);
#ifndef _WIN32
  // On Windows the job refuses the allocation, and the program ends as it
  // handles that.
  EXPECT_EQ(lines["contestant-exit"], "killed");
#endif
}

// Ended when it got there: its time and the run's are well under the
// 2000 ms it would have burned.
void JuryEndedAtItsTimeLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("jury-time"), 500);
  EXPECT_LT(lines.Number("jury-time"), 800);
  EXPECT_LT(lines.Number("wall"), 1500);
}

void EndedAtTheWallLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("wall"), 1500);
  EXPECT_LT(lines.Number("wall"), 2500);
  EXPECT_LT(lines.Number("contestant-time"), 100);
}

// Without a wall limit given: twice the time limit and one second.
void EndedAtTheDefaultWallLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("wall"), 1400);
  EXPECT_LT(lines.Number("wall"), 2400);
}

void EndedAtTheWallLimitOfTheDefaultTimeLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("wall"), 3000);
  EXPECT_LT(lines.Number("wall"), 4000);
}

void OverTheDefaultMemoryLimit(const Lines& lines) {
  EXPECT_GE(lines.Number("contestant-memory"), 256 * 1024);
}

void OnlyTheJuryBurned(const Lines& lines) {
  EXPECT_LT(lines.Number("contestant-time"), 100);
  EXPECT_GE(lines.Number("jury-time"), 2000);
  EXPECT_LT(lines.Number("jury-time"), 2600);
}

void OnlyTheJuryTookMemory(const Lines& lines) {
  EXPECT_LT(lines.Number("contestant-memory"), 64 * 1024);
  EXPECT_GE(lines.Number("jury-memory"), 300 * 1024);
}

const char kPlain[] = "secret 41\n";

const Scenario kScenarios[] = {
    {"Accepted",
     "jc_good",
     "jc_testlib",
     kPlain,
     {},
     "AC",
     // Either side may end first here.
     {{"message", "ok answer is 42"},
      {"contestant-exit", "0"},
      {"jury-exit", "0"}},
     Figures::Checked,
     SmallFigures},
    {"WrongAnswer",
     "jc_wrong",
     "jc_testlib",
     kPlain,
     {},
     "WA",
     {{"message", "wrong answer expected 42, found 43"},
      {"contestant-exit", "0"},
      {"jury-exit", "1"}}},
    {"PresentationError",
     "jc_garbage",
     "jc_testlib",
     kPlain,
     {},
     "PE",
     {{"message", "wrong output format expected integer, but \"ha\" found"},
      {"jury-exit", "2"}}},
    {"Points",
     "jc_good",
     "jc_testlib",
     "secret 41\npoints 0.5\n",
     {},
     "PTS",
     {{"score", "0.5"},
      {"message", "points 0.5 partial credit"},
      {"jury-exit", "7"}}},
    {"JuryFails",
     "jc_good",
     "jc_testlib",
     "secret 41\nfail\n",
     {},
     "JE",
     {{"message", "FAIL the test says so"}, {"jury-exit", "3"}}},
    {"JuryCrashes",
     "jc_good",
     "jc_testlib",
     "secret 41\ncrash\n",
     {},
     "JE",
     {{"jury-exit", "{crash}"}, {"contestant-exit", "0"}}},
    {"JuryEndsWithACodeTestlibHasNot",
     "jc_good",
     "jc_testlib",
     "secret 41\nexit 5\n",
     {},
     "JE",
     {{"jury-exit", "5"}}},
    {"JuryFirstWithWrongAnswerThenContestantCrashes",
     "jc_late_crash",
     "jc_testlib",
     kPlain,
     {},
     "WA",
     {{"message", "wrong answer expected 42, found 43"},
      {"contestant-exit", "{crash}"},
      {"jury-exit", "1"},
      {"first", "jury"}}},
    {"JuryFirstWithPresentationErrorThenContestantCrashes",
     "jc_late_garbage",
     "jc_testlib",
     kPlain,
     {},
     "PE",
     {{"contestant-exit", "{crash}"}, {"jury-exit", "2"}, {"first", "jury"}}},
    {"SpinningContestantEndedAtItsTimeLimit",
     "jc_spin",
     "jc_testlib",
     kPlain,
     Limits("500", "20000"),
     "TLE",
     {{"first", "contestant"}, {"contestant-exit", "killed"}},
     Figures::Decisive,
     EndedAtTheTimeLimit,
     {},
     {},
     false,
     5},
    // Each thread is counted at the scheduler's tick: many at once must
    // not pass the limit by a tick each.
    {"SpinningThreadsEndedAtTheirTimeLimit",
     "jc_spin_threads",
     "jc_testlib",
     kPlain,
     Limits("500", "20000"),
     "TLE",
     {{"contestant-exit", "killed"}},
     Figures::Decisive,
     EndedAtTheTimeLimit,
     {},
     {},
     false,
     3},
    {"SleepingContestantAtTheWallLimit",
     "jc_sleep",
     "jc_testlib",
     kPlain,
     Limits("500", "1500"),
     "ILE",
     {{"contestant-exit", "killed"}},
     Figures::Checked,
     EndedAtTheWallLimit,
     {},
     {},
     false,
     5},
    {"SleepingContestantAtTheDefaultWallLimit",
     "jc_sleep",
     "jc_testlib",
     kPlain,
     {"--time-limit", "200"},
     "ILE",
     {},
     Figures::None,
     EndedAtTheDefaultWallLimit},
    {"SleepingContestantWithDefaultLimits",
     "jc_sleep",
     "jc_testlib",
     kPlain,
     {},
     "ILE",
     {},
     Figures::None,
     EndedAtTheWallLimitOfTheDefaultTimeLimit},
    {"HungryContestantAtTheDefaultMemoryLimit",
     "jc_hog",
     "jc_testlib",
     kPlain,
     {"--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Memory,
     OverTheDefaultMemoryLimit},
    {"HungryContestant",
     "jc_hog",
     "jc_testlib",
     kPlain,
     {"--memory-limit", "64", "--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Memory,
     OverTheMemoryLimit,
     {},
     {},
     false,
     5},
    // What the contestant starts is its own: its processor time and
    // memory count.
    {"TimeOfAProgramTheContestantStarted",
     "jc_spawn_spin",
     "jc_testlib",
     kPlain,
     Limits("500", "20000"),
     "TLE",
     {},
     Figures::Decisive,
     EndedAtTheTimeLimit},
    {"MemoryOfAProgramTheContestantStarted",
     "jc_spawn_hog",
     "jc_testlib",
     kPlain,
     {"--memory-limit", "64", "--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Decisive,
     OverTheMemoryLimit},
    {"ContestantCrashes",
     "jc_crash",
     "jc_testlib",
     kPlain,
     {},
     "RE",
     {{"contestant-exit", "{crash}"}, {"first", "contestant"}}},
    {"ContestantEndsWithANonZeroCode",
     "jc_exit3",
     "jc_testlib",
     kPlain,
     {},
     "RE",
     {{"contestant-exit", "3"}, {"jury-exit", "0"}}},
    {"ContestantWithABlankInItsName",
     "my solution",
     "jc_testlib",
     kPlain,
     {},
     "AC",
     {{"message", "ok answer is 42"}}},
    {"MissingContestant",
     "no such contestant",
     "jc_testlib",
     kPlain,
     {},
     "RE",
     {{"message", "{missing}"}, {"first", "contestant"}}},
    {"ContestantThatIsNoProgram",
     "notaprogram",
     "jc_testlib",
     kPlain,
     {},
     "RE",
     {{"message", "{invalid}"}}},
    {"MissingJury",
     "jc_good",
     "no such jury",
     kPlain,
     {},
     "JE",
     {{"message", "~{missing}"}}},
    {"BurningJuryIdleContestant",
     "jc_good",
     "jc_testlib",
     "secret 41\nburn 2000\n",
     {"--time-limit", "1000", "--wall-limit", "20000"},
     "AC",
     {{"message", "ok answer is 42"}},
     Figures::Checked,
     OnlyTheJuryBurned},
    {"JuryOverItsTimeLimit",
     "jc_good",
     "jc_testlib",
     "secret 41\nburn 2000\n",
     {"--jury-time-limit", "500", "--wall-limit", "20000"},
     "JE",
     {{"jury-exit", "killed"}},
     Figures::Decisive,
     JuryEndedAtItsTimeLimit},
    // A jury that ends by itself just after the wall limit, while the
    // contestant still sleeps, ended with the run: whatever it said then
    // is no verdict. Its end and mirb-judge's stop of the run come within
    // a few milliseconds of each other, so each run must hold.
    {"JuryEndingJustAfterTheWallLimit",
     "jc_sleep",
     "jc_testlib",
     "secret 41\nwait 1010\n",
     Limits("500", "1000"),
     "ILE",
     {},
     Figures::None,
     nullptr,
     {},
     {},
     false,
     5},
    // The contestant's memory is its own and that of what it starts,
    // together.
    {"ContestantAndItsChildEachTouchingFortyMebibytes",
     "jc_pair_touch",
     "jc_testlib",
     kPlain,
     {"--memory-limit", "64", "--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Decisive,
     OverTheMemoryLimit,
     {{"JC_TOUCH_MIB", "40"}}},
    {"ContestantAndItsChildEachTouchingFortyMebibytesWithoutGroups",
     "jc_pair_touch",
     "jc_testlib",
     kPlain,
     {"--memory-limit", "64", "--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Decisive,
     OverTheMemoryLimit,
     {{"JC_TOUCH_MIB", "40"}},
     {},
     false,
     1,
     true},
    {"HungryJury",
     "jc_good",
     "jc_testlib",
     "secret 41\nhog 300\n",
     {"--memory-limit", "64"},
     "AC",
     {{"message", "ok answer is 42"}},
     Figures::Checked,
     OnlyTheJuryTookMemory},
    {"EscapingContestant",
     "jc_escape",
     "jc_testlib",
     kPlain,
     {},
     "AC",
     {{"message", "ok answer is 42"}}},
    {"EscapingJury",
     "jc_good",
     "jc_testlib",
     "secret 41\nescape\n",
     {},
     "AC",
     {{"message", "ok answer is 42"}}},
    {"JuryArgumentsAsGiven",
     "jc_good",
     "jc_testlib",
     "secret 41\narguments\n",
     {},
     "AC",
     {{"message",
       "arguments: [input.txt] [output file.txt] [answer.txt] [one more]"}},
     Figures::None,
     nullptr,
     {},
     {"input.txt", "output file.txt", "answer.txt", "one more"}},
    {"JuryRunsInTheCallersFolder",
     "jc_good",
     "jc_testlib",
     "secret 41\ncwd\n",
     {},
     "AC",
     {{"message", "{cwd}"}}},
    // The message is the jury's line as it stands, backslashes and all.
    {"JuryMessageAsItStands",
     "jc_good",
     "jc_testlib",
     "secret 41\nsay ok C:\\tests\\01 read, 100% \"right\"\n",
     {},
     "AC",
     {{"message", "ok C:\\tests\\01 read, 100% \"right\""}}},
    {"TestlibJuryWithoutItsArguments",
     "jc_good",
     "jc_testlib",
     kPlain,
     {},
     "JE",
     {{"jury-exit", "3"},
      {"message", "~FAIL Program must be run with the following arguments"}},
     Figures::None,
     nullptr,
     {},
     {},
     true},
    {"IcpcAccepted",
     "jc_good",
     "jc_icpc",
     kPlain,
     {"--jury", "icpc"},
     "AC",
     {{"message", "answer is 42"}, {"jury-exit", "42"}}},
    {"IcpcWrongAnswer",
     "jc_wrong",
     "jc_icpc",
     kPlain,
     {"--jury", "icpc"},
     "WA",
     {{"message", "expected 42, found 43"}, {"jury-exit", "43"}}},
    // Without a feedback file the jury's standard error says it.
    {"IcpcWithoutFeedbackFile",
     "jc_wrong",
     "jc_icpc",
     "secret 41\nnofeedback\n",
     {"--jury", "icpc"},
     "WA",
     {{"message", "icpc stderr: expected 42, found 43"}}},
    {"IcpcCodeReadAsTestlib",
     "jc_good",
     "jc_icpc",
     kPlain,
     {},
     "JE",
     {{"jury-exit", "42"}, {"message", "icpc stderr: answer is 42"}}},
    {"TestlibCodeReadAsIcpc",
     "jc_good",
     "jc_testlib",
     kPlain,
     {"--jury", "icpc"},
     "JE",
     {{"jury-exit", "0"}}},
    {"ExitCodeJuryAccepts",
     "jc_good",
     "jc_testlib",
     kPlain,
     {"--jury", "exit-code"},
     "AC",
     {{"jury-exit", "0"}}},
    {"ExitCodeJuryReadsAnyOtherCodeAsWrong",
     "jc_good",
     "jc_testlib",
     "secret 41\nexit 5\n",
     {"--jury", "exit-code"},
     "WA",
     {{"jury-exit", "5"}}},
    // The same where no control group can be made: limits, figures and
    // the end of what is left come from the processes themselves.
    {"EscapingContestantWithoutGroups",
     "jc_escape",
     "jc_testlib",
     kPlain,
     {},
     "AC",
     {{"message", "ok answer is 42"}},
     Figures::None,
     nullptr,
     {},
     {},
     false,
     1,
     true},
    {"SpinningContestantWithoutGroups",
     "jc_spin",
     "jc_testlib",
     kPlain,
     Limits("500", "20000"),
     "TLE",
     {},
     Figures::Decisive,
     EndedAtTheTimeLimit,
     {},
     {},
     false,
     1,
     true},
    {"SpinningThreadsWithoutGroups",
     "jc_spin_threads",
     "jc_testlib",
     kPlain,
     Limits("500", "20000"),
     "TLE",
     {{"contestant-exit", "killed"}},
     Figures::Decisive,
     EndedAtTheTimeLimit,
     {},
     {},
     false,
     1,
     true},
    {"TimeOfAProgramTheContestantStartedWithoutGroups",
     "jc_spawn_spin",
     "jc_testlib",
     kPlain,
     Limits("500", "20000"),
     "TLE",
     {},
     Figures::Decisive,
     EndedAtTheTimeLimit,
     {},
     {},
     false,
     1,
     true},
    {"HungryContestantWithoutGroups",
     "jc_hog",
     "jc_testlib",
     kPlain,
     {"--memory-limit", "64", "--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Decisive,
     OverTheMemoryLimit,
     {},
     {},
     false,
     1,
     true},
    {"MemoryOfAProgramTheContestantStartedWithoutGroups",
     "jc_spawn_hog",
     "jc_testlib",
     kPlain,
     {"--memory-limit", "64", "--wall-limit", "20000"},
     "MLE",
     {},
     Figures::Decisive,
     OverTheMemoryLimit,
     {},
     {},
     false,
     1,
     true},
    {"BurningJuryIdleContestantWithoutGroups",
     "jc_good",
     "jc_testlib",
     "secret 41\nburn 2000\n",
     {"--time-limit", "1000", "--wall-limit", "20000"},
     "AC",
     {{"message", "ok answer is 42"}},
     Figures::Checked,
     OnlyTheJuryBurned,
     {},
     {},
     false,
     1,
     true},
};

INSTANTIATE_TEST_SUITE_P(Judge, Scenarios, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// The output file a testlib jury writes, in the caller's folder.
TEST_F(JudgeRun, TestlibJuryWritesItsOutputFileInTheCallersFolder) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(InFolder(
      {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out;
  EXPECT_EQ(WithoutLineEnd(ReadFile(folder_ + "output.txt")), "42");
}

#ifdef _WIN32
// A caller without a console: the programs must still get the run's pipes
// and mirb-judge's standard handles, not a console of their own.
TEST_F(JudgeRun, WorksWhenItsCallerGivesItNoConsole) {
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder(
      {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"});
  launch.detached = true;
  Result result = jharness::Run(launch);
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  EXPECT_EQ(lines["message"], "ok answer is 42") << result.out;
  EXPECT_NE(result.err.find("jc_good: answered 42"), std::string::npos)
      << result.err;
}

// ---- the contestant kept apart ---------------------------------------------

// The line a child said on standard error after "jc_MODE: ", or "<none>".
std::string Said(const Result& result, const std::string& contestant) {
  std::string start = contestant + ": ";
  std::size_t at = result.err.find(start);
  if (at == std::string::npos) return "<none>";
  at += start.size();
  return WithoutLineEnd(result.err.substr(at, result.err.find('\n', at) - at));
}

struct Hostile {
  const char* name;
  const char* contestant;
  std::vector<std::string> options;
  bool leak;            // the caller leaves a handle to a file inheritable
  const char* verdict;  // the jury's, which must stand
  const char* said;     // what the contestant could do
  bool wineShows;       // false: Wine keeps none of it, skipped there
};

void PrintTo(const Hostile& hostile, std::ostream* os) { *os << hostile.name; }

// Each tries what a contestant that wants to cheat would try; where the
// isolation is off, the same contestant shows that the attempt would work.
const Hostile kHostile[] = {
    // It would end the jury with code 0, and mirb-judge with it.
    {"CannotOpenTheRunsProcesses",
     "jc_kill_run",
     {},
     false,
     "WA",
     "opened 0 ways into",
     false},
    {"WritesOnlyItsOwnFolder",
     "jc_write_out",
     {},
     false,
     "AC",
     "own folder yes, caller's folder no, run folder no, run's files no",
     false},
    {"GetsNoHandleItsCallerLeft",
     "jc_leaked",
     {},
     true,
     "AC",
     "no handle",
     true},
    {"WithoutIsolationGetsTheHandleItsCallerLeft",
     "jc_leaked",
     {"--isolation", "none"},
     true,
     "AC",
     "read 31337",
     true},
    // Itself and two more; one fewer where its console's host is in its
    // job.
    {"StartsNoMoreProcessesThanItsLimit",
     "jc_spawn_many",
     {"--process-limit", "3"},
     false,
     "AC",
     "started ",
     false},
    {"WithoutIsolationStartsAllItWants",
     "jc_spawn_many",
     {"--isolation", "none", "--process-limit", "3"},
     false,
     "AC",
     "started 10",
     true},
};

class HostileContestant : public JudgeRun,
                          public testing::WithParamInterface<Hostile> {};

TEST_P(HostileContestant, IsKeptFromTheRun) {
  const Hostile& hostile = GetParam();
  if (!hostile.wineShows && harness::UnderWine()) {
    GTEST_SKIP() << "Wine checks no access, has no integrity levels and "
                    "keeps no process limit: this needs real Windows";
  }
  WriteFile(folder_ + "input.txt", kPlain);
  WriteFile(folder_ + "secret.txt", "31337\n");
  std::vector<std::string> arguments = hostile.options;
  for (const char* each : {hostile.contestant, "jc_testlib"}) {
    arguments.push_back(Program(each));
  }
  arguments.push_back("input.txt");
  arguments.push_back("output.txt");
  Launch launch = InFolder(arguments);
  if (hostile.leak) launch.leakedFile = folder_ + "secret.txt";
  Result result = jharness::Run(launch);
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], hostile.verdict) << result.out << result.err;
  std::string said = Said(result, hostile.contestant);
  EXPECT_EQ(said.compare(0, std::string(hostile.said).size(), hostile.said), 0)
      << said << "\n"
      << result.err;
  if (std::string(hostile.contestant) == "jc_spawn_many" &&
      hostile.options[0] != "--isolation") {
    EXPECT_TRUE(said == "started 2" || said == "started 1") << said;
  }
  if (std::string(hostile.contestant) == "jc_kill_run") {
    // mirb-judge and the jury at least: mirb-judge starts both sides
    // itself, with no runner or guard between.
    std::istringstream words(said.substr(std::strlen(hostile.said)));
    int processes = 0;
    words >> processes;
    EXPECT_GE(processes, 2) << said;
    EXPECT_EQ(lines["message"], "wrong answer expected 42, found 43");
  }
  EXPECT_FALSE(jharness::Exists(folder_ + "forged.txt"));
}

INSTANTIATE_TEST_SUITE_P(Judge, HostileContestant, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.name);
                         });

// Its working folder is its own, made for the run and gone after it; the
// jury's is the caller's (JuryRunsInTheCallersFolder).
TEST_F(JudgeRun, ContestantRunsInAFolderOfItsOwn) {
  WriteFile(folder_ + "input.txt", kPlain);
  for (bool isolated : {true, false}) {
    SCOPED_TRACE(isolated ? "isolated" : "--isolation none");
    std::vector<std::string> arguments = {
        Program("jc_where"), Program("jc_testlib"), "input.txt", "output.txt"};
    if (!isolated) arguments.insert(arguments.begin(), {"--isolation", "none"});
    Result result = jharness::Run(InFolder(arguments));
    Lines lines = ExpectResult(result);
    EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
    std::string caller = folder_.substr(0, folder_.size() - 1);
    std::string said = Said(result, "jc_where");
    if (!isolated) {
      EXPECT_EQ(said, "cwd " + caller + ", writes it yes");
      EXPECT_EQ(lines["isolation"], "none");
      continue;
    }
    const std::string own = "\\contestant, writes it yes";
    ASSERT_GT(said.size(), own.size()) << said;
    EXPECT_EQ(said.substr(said.size() - own.size()), own) << said;
    EXPECT_EQ(said.find(caller), std::string::npos) << said;
    const std::string tail = ", writes it yes";
    std::string folder = said.substr(4, said.size() - 4 - tail.size());
    EXPECT_FALSE(jharness::Exists(folder)) << folder;
    std::string parts = lines["isolation"];
    for (const char* part :
         {"restricted token", "own folder", "job limits", "handle list"}) {
      EXPECT_NE(parts.find(part), std::string::npos) << part << ": " << parts;
    }
    // Wine cannot label a folder low.
    if (!harness::UnderWine() && jharness::SystemAtLeast(6, 0)) {
      EXPECT_EQ(parts,
                "restricted token, low integrity, own folder, job limits, "
                "handle list");
    }
  }
}

// All of it or nothing: refused before anything starts where the system
// lacks a part (a job inside a job needs Windows 8; Wine says Windows 7).
TEST_F(JudgeRun, FullIsolationRunsOnlyWithAllOfIt) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(
      InFolder({"--isolation", "full", Program("jc_good"),
                Program("jc_testlib"), "input.txt", "output.txt"}));
  if (!jharness::SystemAtLeast(6, 2)) {
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find("\n"), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.err.compare(0, 54,
                                 "mirb-judge: --isolation full: this system "
                                 "cannot give "),
              0)
        << result.err;
    EXPECT_NE(result.err.find("job limits inside the run's job (Windows 8 and "
                              "later)"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(jharness::Exists(folder_ + "output.txt"));
    ExpectNothingLeft(result);
    return;
  }
  if (harness::UnderWine()) {
    GTEST_SKIP() << "Wine cannot label a folder low, and refuses full "
                    "isolation only once mirb-judge finds that as it starts "
                    "the contestant";
  }
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  EXPECT_EQ(lines["isolation"],
            "restricted token, low integrity, own folder, job limits, handle "
            "list");
}
#endif

// The two programs still talk straight through the run's pipes: 64 MiB
// each way at once arrive whole.
TEST_F(JudgeRun, SixtyFourMebibytesEachWayArriveIntact) {
  // Each side closes its output when it has sent all, and reads on until
  // the other's end: that end must come when the other closes, not when
  // it exits.
  Launch launch =
      InFolder({"--jury", "exit-code", "--time-limit", "20000", "--wall-limit",
                "20000", Program("blaster"), Program("blaster")});
  Result result = jharness::Run(launch);
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  const std::string intact =
      "blaster: sent all, received 67108864 bytes intact";
  EXPECT_EQ(lines["message"], intact) << result.out;
  EXPECT_NE(result.err.find(intact), std::string::npos) << result.err;
}

// A program that closes its output early: the other side sees the end of
// its input at once, not when the program ends 2 s later. The README says
// about 20 ms; measured here from the contestant's clock reading before its
// close to the jury's after its read, each run.
TEST_F(JudgeRun, AnEarlyCloseOfOutputReachesTheOtherSideAtOnce) {
  WriteFile(folder_ + "input.txt", "secret 41\neof\n");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Launch launch =
        InFolder({"--wall-limit", "20000", Program("jc_close_early"),
                  Program("jc_testlib"), "input.txt", "output.txt"});
    launch.environment["JC_SLEEP_MS"] = "2000";
    Result result = jharness::Run(launch);
    Lines lines = ExpectResult(result);
    EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
    std::string message = lines["message"];
    const std::string head = "closed output seen after ";
    ASSERT_EQ(message.compare(0, head.size(), head), 0) << result.out;
    long long us = std::stoll(message.substr(head.size()));
    std::printf("early close seen after %lld us\n", us);
    EXPECT_GE(us, 0);
    // 20 ms and a margin for a loaded machine's scheduling; without the
    // early release it is the 2 s the contestant sleeps.
    EXPECT_LT(us, 40000) << result.out;
  }
}

// The jury's message, whatever bytes it holds, stays one printable line.
TEST_F(JudgeRun, ControlBytesInTheJurysMessageBecomeBlanks) {
  WriteFile(folder_ + "input.txt",
            std::string("secret 41\nsay ok\0verdict: AC\v\f\x1b[2J!\n", 36));
  Result result = jharness::Run(InFolder(
      {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out;
  EXPECT_EQ(lines["message"], "ok verdict: AC   [2J!") << result.out;
  EXPECT_EQ(result.out.find('\0'), std::string::npos);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// A folder the contestant made inside the run's folder goes with it.
TEST_F(JudgeRun, WhatTheContestantMadeInTheRunsFolderGoesWithIt) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(
      InFolder({"--isolation", "none", Program("jc_mkdir_tmp"),
                Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
}

#ifndef _WIN32
// Contestants that are scripts start through the sandbox: the system's
// shell and python3 are there, read-only, though the caller's folder is
// not; each answers the jury's question.
TEST_F(JudgeRun, ScriptContestantsAreAccepted) {
  WriteFile(folder_ + "input.txt", kPlain);
  const struct {
    const char* file;
    const char* interpreter;
    const char* text;
  } kScripts[] = {
      {"sol.sh", "/bin/sh", "#!/bin/sh\nread q\necho $((q + 1))\n"},
      {"sol.py", "/usr/bin/python3",
       "#!/usr/bin/python3\nprint(int(input()) + 1)\n"},
  };
  for (const auto& script : kScripts) {
    SCOPED_TRACE(script.file);
    if (access(script.interpreter, X_OK) != 0) {
      std::printf("%s: no %s here, not tried\n", script.file,
                  script.interpreter);
      continue;
    }
    harness::WriteTextFile(folder_ + script.file, script.text, true);
    Result result = jharness::Run(
        InFolder({std::string("./") + script.file, Program("jc_testlib"),
                  "input.txt", "output.txt"}));
    Lines lines = ExpectResult(result);
    EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  }
}

// A child that only reads the pages it shares with its parent adds no
// memory: 200 MiB touched by the parent and read by its child is 200 MiB.
TEST_F(JudgeRun, PagesAChildSharesWithItsParentCountOnce) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(
      InFolder({"--memory-limit", "256", "--time-limit", "10000",
                "--wall-limit", "20000", Program("jc_shared_read"),
                Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  EXPECT_GE(lines.Number("contestant-memory"), 200 * 1024) << result.out;
  EXPECT_LT(lines.Number("contestant-memory"), 256 * 1024) << result.out;
}

// Children the system reaps (their parent ignores SIGCHLD) are in no
// parent's figures, but their time is the contestant's: the group counts
// it, and it stands, with the contestant's verdict.
TEST_F(JudgeRun, TimeOfChildrenTheSystemReapsCounts) {
  if (!jharness::GroupsWritable()) GTEST_SKIP() << "no control groups here";
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder({"--time-limit", "2000", Program("jc_burn_unseen"),
                            Program("jc_testlib"), "input.txt", "output.txt"});
  launch.environment["JC_BURN_MS"] = "300";
  Result result = jharness::Run(launch);
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  EXPECT_GE(lines.Number("contestant-time"), 600) << result.out;
  EXPECT_LT(lines.Number("contestant-time"), 1500) << result.out;
}

// mirb-judge started with its standard error closed: the programs get the
// null device there, and a write to it succeeds.
TEST_F(JudgeRun, AClosedStandardErrorIsAWritableNullDevice) {
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder({Program("jc_stderr_probe"), Program("jc_testlib"),
                            "input.txt", "output.txt"});
  launch.errorClosed = true;
  Result result = jharness::Run(launch);
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out;
}

// A jury that writes 256 MiB of debug lines: mirb-judge keeps only the end
// of them, and its own memory stays small.
TEST_F(JudgeRun, AJurysLongLogTakesNoMemory) {
  WriteFile(folder_ + "input.txt", "secret 41\nspew 256\n");
  Result result = jharness::Run(
      InFolder({"--wall-limit", "30000", Program("jc_good"),
                Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out;
  EXPECT_EQ(lines["message"], "ok answer is 42") << result.out;
  std::printf("mirb-judge's peak: %lld KiB\n", result.peakKiB);
  EXPECT_GT(result.peakKiB, 0);
  EXPECT_LT(result.peakKiB, 100 * 1024);
}
#endif

#ifdef _WIN32
// What only real Windows shows: Wine keeps none of these.
class RealWindows : public JudgeRun {
 protected:
  void SetUp() override {
    JudgeRun::SetUp();
    if (harness::UnderWine()) {
      GTEST_SKIP() << "Wine keeps no error mode across a start, counts no "
                      "committed memory and enforces no job memory limit; "
                      "the Windows runners of the workflow run this";
    }
    WriteFile(folder_ + "input.txt", kPlain);
  }
  Result RunWith(const char* contestant, const char* memoryLimit) {
    return jharness::Run(
        InFolder({"--memory-limit", memoryLimit, "--wall-limit", "20000",
                  Program(contestant), Program("jc_testlib"), "input.txt",
                  "output.txt"}));
  }
};

TEST_F(RealWindows, ChildrenInheritAnErrorModeWithoutDialogs) {
  Result result = RunWith("jc_errormode", "256");
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
}

TEST_F(RealWindows, CommittedMemoryCountsUntouched) {
  Result result = RunWith("jc_commit", "256");
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  EXPECT_GE(lines.Number("contestant-memory"), 100 * 1024) << result.out;
}

TEST_F(RealWindows, OneGibibyteAtOnceIsRefusedByTheJob) {
  Result result = RunWith("jc_bigalloc", "64");
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "MLE") << result.out << result.err;
  EXPECT_NE(result.err.find("jc_bigalloc: refused"), std::string::npos)
      << result.err;
}
#endif

// ---- the result file -------------------------------------------------------

TEST_F(JudgeRun, ResultFileHoldsWhatStandardOutputGot) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(
      InFolder({"--result", "the result.txt", Program("jc_good"),
                Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out;
  EXPECT_EQ(ReadFile(folder_ + "the result.txt"), result.out);
}

// ---- mirb-judge's own failures: exit code 1, one line, no result -----------

class OwnFailures : public JudgeRun {
 protected:
  void ExpectOwnFailure(const Result& result) {
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    std::string line = WithoutLineEnd(result.err);
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), std::string::npos) << "more than one line:\n"
                                                  << result.err;
    EXPECT_EQ(result.err.compare(0, 12, "mirb-judge: "), 0) << result.err;
    ExpectNothingLeft(result);
  }
};

// The contestants of these runs write nothing on standard error, which
// would be theirs, not mirb-judge's.
TEST_F(OwnFailures, ResultFileThatCannotBeWritten) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(InFolder(
      {"--result", std::string("no such folder") + Separator() + "result.txt",
       Program("jc_wrong"), Program("jc_testlib"), "input.txt", "output.txt"}));
  ExpectOwnFailure(result);
}

TEST_F(OwnFailures, StandardOutputThatRefusesTheResult) {
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder(
      {Program("jc_wrong"), Program("jc_testlib"), "input.txt", "output.txt"});
  launch.output = jharness::Output::Broken;
  ExpectOwnFailure(jharness::Run(launch));
}

// mirb-judge starts both sides itself and needs no runner beside it.
TEST_F(OwnFailures, NoRunnerBesideIt) {
  std::string copy = folder_ + "mirb-judge" + harness::ProgramSuffix();
  harness::WriteTextFile(copy, ReadFile(jharness::JudgePath()), true);
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder(
      {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"});
  launch.program = copy;
  Result result = jharness::Run(launch);
  EXPECT_EQ(ExpectResult(result)["verdict"], "AC") << result.out << result.err;
}

// A program named mirb beside it that is not the runner is never started.
TEST_F(OwnFailures, AWrongProgramNamedMirbBesideIt) {
  std::string copy = folder_ + "mirb-judge" + harness::ProgramSuffix();
  harness::WriteTextFile(copy, ReadFile(jharness::JudgePath()), true);
  harness::WriteTextFile(folder_ + "mirb" + harness::ProgramSuffix(),
                         ReadFile(Program("jc_wrong")), true);
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder(
      {Program("jc_wrong"), Program("jc_testlib"), "input.txt", "output.txt"});
  launch.program = copy;
  Result result = jharness::Run(launch);
  EXPECT_EQ(ExpectResult(result)["verdict"], "WA") << result.out << result.err;
}

#ifndef _WIN32
// Runs `launch` in a mount namespace of its own after `prepare` (a shell
// command, which may mount a small tmpfs); `after` runs there once
// mirb-judge has ended, and the run ends with mirb-judge's exit code. Says
// why not where this cannot be done.
std::string InMountNamespace(Launch* launch, const std::string& prepare,
                             const std::string& after) {
  const char kUnshare[] = "/usr/bin/unshare";
  if (geteuid() != 0 || access(kUnshare, X_OK) != 0 ||
      access("/bin/bash", X_OK) != 0) {
    return "needs root, unshare and bash to mount a full file system";
  }
  auto quoted = [](const std::string& text) {
    std::string result = "'";
    for (char c : text)
      result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  };
  std::string command = prepare + " || exit 99; " + jharness::JudgePath();
  for (const std::string& argument : launch->arguments) {
    command += " " + quoted(argument);
  }
  command += "; code=$?; " + after + "; exit $code";
  launch->program = kUnshare;
  launch->arguments = {"-m", "/bin/bash", "-c", command};
  return "";
}

// The temporary folder is full. On Linux mirb-judge keeps nothing there
// (the jury's log comes through a pipe, and only its end is kept), so the
// run is judged as ever.
TEST_F(JudgeRun, AFullTemporaryFolderChangesNothing) {
  WriteFile(folder_ + "input.txt", "secret 41\nspew 2\n");
  Launch launch = InFolder(
      {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"});
  std::string why = InMountNamespace(
      &launch, "mount -t tmpfs -o size=256k none \"$TMPDIR\"", "true");
  if (!why.empty()) GTEST_SKIP() << why;
  Result result = jharness::Run(launch);
  // The good contestant's own line is its, not mirb-judge's.
  std::string own;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 8, "jc_good:") != 0) own += line + "\n";
  }
  EXPECT_EQ(own, "");
  EXPECT_EQ(ExpectResult(result)["verdict"], "AC") << result.out << result.err;
}

// A result file on a full file system: nothing on standard output, exit
// 1, and the older result there stays as it was, with nothing beside it.
TEST_F(OwnFailures, AResultOnAFullFileSystemLeavesTheOlderOne) {
  WriteFile(folder_ + "input.txt", kPlain);
  std::string full = folder_ + "full";
  jharness::MakeEmptyFolder(full);
  Launch launch = InFolder({"--result", "full/result.txt", Program("jc_wrong"),
                            Program("jc_testlib"), "input.txt", "output.txt"});
  std::string why = InMountNamespace(
      &launch,
      "mount -t tmpfs -o size=64k none full && echo 'verdict: older' > "
      "full/result.txt && (head -c 1M /dev/zero > full/filler 2>/dev/null; "
      "true)",
      "cp full/result.txt after.txt; ls full > listing.txt");
  if (!why.empty()) GTEST_SKIP() << why;
  ExpectOwnFailure(jharness::Run(launch));
  EXPECT_EQ(ReadFile(folder_ + "after.txt"), "verdict: older\n");
  EXPECT_EQ(ReadFile(folder_ + "listing.txt"), "filler\nresult.txt\n");
}
#endif

struct BadOptions {
  const char* name;
  std::vector<std::string> options;  // before the two programs
  bool programs;                     // whether the two programs follow
};

void PrintTo(const BadOptions& bad, std::ostream* os) { *os << bad.name; }

class BadOption : public OwnFailures,
                  public testing::WithParamInterface<BadOptions> {};

TEST_P(BadOption, IsRefusedAndNothingStarts) {
  const BadOptions& bad = GetParam();
  WriteFile(folder_ + "input.txt", kPlain);
  std::vector<std::string> arguments = bad.options;
  if (bad.programs) {
    for (const char* item : {"jc_good", "jc_testlib"}) {
      arguments.push_back(Program(item));
    }
    arguments.push_back("input.txt");
    arguments.push_back("output.txt");
  }
  ExpectOwnFailure(jharness::Run(InFolder(arguments)));
  EXPECT_FALSE(jharness::Exists(folder_ + "output.txt"))
      << "the jury was started";
}

// A value past 2^64 that wraps to a small one, and one past 2^63 that
// wraps to a negative one, when overflow is looked for only afterwards.
const char kWrapsTo1000[] = "18446744073709552616";
const char kWrapsNegative[] = "9223372036854776808";

const BadOptions kBadOptions[] = {
    {"TimeLimitZero", {"--time-limit", "0"}, true},
    {"TimeLimitNegative", {"--time-limit", "-700"}, true},
    {"TimeLimitNotANumber", {"--time-limit", "soon"}, true},
    {"TimeLimitWithAUnit", {"--time-limit", "700ms"}, true},
    {"TimeLimitEmpty", {"--time-limit", ""}, true},
    {"TimeLimitOverflow", {"--time-limit", "99999999999999999999"}, true},
    {"TimeLimitWrappingPast64Bits", {"--time-limit", kWrapsTo1000}, true},
    {"TimeLimitWrappingPast63Bits", {"--time-limit", kWrapsNegative}, true},
    {"MemoryLimitZero", {"--memory-limit", "0"}, true},
    {"MemoryLimitNegative", {"--memory-limit", "-1"}, true},
    {"MemoryLimitNotANumber", {"--memory-limit", "lots"}, true},
    {"MemoryLimitOverflow", {"--memory-limit", "99999999999999999999"}, true},
    {"MemoryLimitWrappingPast64Bits", {"--memory-limit", kWrapsTo1000}, true},
    {"WallLimitZero", {"--wall-limit", "0"}, true},
    {"WallLimitNegative", {"--wall-limit", "-1"}, true},
    {"WallLimitOverflow", {"--wall-limit", "99999999999999999999"}, true},
    {"WallLimitWrappingPast64Bits", {"--wall-limit", kWrapsTo1000}, true},
    {"JuryTimeLimitZero", {"--jury-time-limit", "0"}, true},
    {"JuryTimeLimitNotANumber", {"--jury-time-limit", "1e3"}, true},
    {"JuryTimeLimitOverflow",
     {"--jury-time-limit", "99999999999999999999"},
     true},
    {"UnknownJuryKind", {"--jury", "checker"}, true},
    {"EmptyJuryKind", {"--jury", ""}, true},
    {"UnknownOption", {"--speed", "3"}, true},
    {"EmptyResultFileName", {"--result", ""}, true},
    {"TimeLimitWithoutItsValue", {"--time-limit"}, false},
    {"ResultWithoutItsValue", {"--result"}, false},
    {"JuryKindWithoutItsValue", {"--jury"}, false},
    {"NoProgramsAtAll", {}, false},
    {"OnlyAContestant", {"jc_good"}, false},
    {"EmptyContestantName", {"", Program("jc_testlib")}, false},
    {"EmptyJuryName", {Program("jc_good"), ""}, false},
};

INSTANTIATE_TEST_SUITE_P(Judge, BadOption, testing::ValuesIn(kBadOptions),
                         [](const testing::TestParamInfo<BadOptions>& info) {
                           return std::string(info.param.name);
                         });

// The decimal number one above `digits`.
std::string OneMore(std::string digits) {
  for (std::size_t at = digits.size(); at-- > 0;) {
    if (digits[at] != '9') {
      ++digits[at];
      return digits;
    }
    digits[at] = '0';
  }
  return "1" + digits;
}

// The largest value the refusal of a far too large one names, or "".
std::string NamedBound(const std::string& refusal) {
  std::size_t end = refusal.find_last_of("0123456789");
  if (end == std::string::npos) return "";
  std::size_t start = refusal.find_last_not_of("0123456789", end);
  return refusal.substr(start + 1, end - start);
}

// The bound an option says it keeps is the one it keeps: that value runs,
// one more is refused.
TEST_F(OwnFailures, LargestLimitIsTakenAndOneMoreIsNot) {
  WriteFile(folder_ + "input.txt", kPlain);
  for (const char* option : {"--time-limit", "--memory-limit", "--wall-limit",
                             "--jury-time-limit"}) {
    SCOPED_TRACE(option);
    auto run = [&](const std::string& value) {
      return jharness::Run(
          InFolder({option, value, Program("jc_good"), Program("jc_testlib"),
                    "input.txt", "output.txt"}));
    };
    Result refused = run("99999999999999999999");
    ExpectOwnFailure(refused);
    std::string bound = NamedBound(WithoutLineEnd(refused.err));
    ASSERT_FALSE(bound.empty())
        << "the refusal names no largest value: " << refused.err;
    EXPECT_NE(bound, "99999999999999999999") << refused.err;
    Result taken = run(bound);
    Lines lines = ExpectResult(taken);
    EXPECT_EQ(lines["verdict"], "AC") << taken.out << taken.err;
    ExpectOwnFailure(run(OneMore(bound)));
  }
}

// ---- mirb-judge killed ----------------------------------------------------

struct KilledRun {
  const char* name;
  const char* contestant;
  bool needsGroups;    // whether only control groups can reach what is left
  bool withoutGroups;  // mirb-judge sees its control groups read-only
};

void PrintTo(const KilledRun& run, std::ostream* os) { *os << run.name; }

class KilledJudge : public JudgeRun,
                    public testing::WithParamInterface<KilledRun> {};

// mirb-judge itself killed (SIGKILL; TerminateProcess), which it cannot
// see coming: the programs go with it; what escaped from them goes where
// mirb-judge could put it in a control group. Where it could not, only
// the escaped programs may be left, and the test says which were.
TEST_P(KilledJudge, LeavesNothingRunning) {
  const KilledRun& killed = GetParam();
#ifdef _WIN32
  // One job with kill-on-close around the run reaches every program in it.
  bool groups = true;
#else
  bool groups = jharness::GroupsWritable() && !killed.withoutGroups;
#endif
  WriteFile(folder_ + "input.txt", kPlain);
  std::vector<std::string> arguments = {
      "--wall-limit",        "30000",     Program(killed.contestant),
      Program("jc_testlib"), "input.txt", "output.txt"};
  Launch launch = InFolder(arguments);
  if (killed.withoutGroups) {
    std::string why = WithoutGroups(&launch);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  launch.environment["JC_ESCAPE_THEN"] = "sleep";
  auto start = std::chrono::steady_clock::now();
  std::string heartbeat = heartbeat_;
  bool escapes = std::string(killed.contestant) == "jc_escape";
  // Where a sandbox hides the heartbeat, the escapers are looked for among
  // the run's processes: the contestant and its three.
  launch.when = [=] {
    if (escapes) {
      return Beaters(heartbeat).size() >= 3 ||
             ProcessesNamed("jc_escape").size() >= 4;
    }
    return std::chrono::steady_clock::now() - start >
           std::chrono::milliseconds(500);
  };
#ifndef _WIN32
  launch.signal = SIGKILL;
#endif
  std::vector<std::string> left;
  std::set<std::string> leftIds;
  std::vector<std::string> runLeft;
  Beating beating;
  launch.examine = [&] {
    // What goes, goes at once; a moment for it.
    harness::Pause(1000);
    for (unsigned long pid : jharness::ProcessesOfRun("")) {
      left.push_back(std::to_string(pid) + " " + jharness::ProgramOf(pid));
      leftIds.insert(std::to_string(pid));
    }
    if (escapes && jharness::Exists(heartbeat_)) {
      beating = StillBeating(heartbeat_, {Program("jc_escape")});
    }
#ifdef _WIN32
    // Nothing outlives a killed mirb-judge to remove its run's folder: the
    // next run does, once the folder's owner file is no longer held.
    std::string temporary = jharness::RunTemporaryFolder();
    harness::Pause(1500);
    Launch next = InFolder(
        {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"});
    next.environment["TMP"] = next.environment["TEMP"] = temporary;
    Result after = jharness::Run(next);
    EXPECT_EQ(ReadResult(after.out)["verdict"], "AC") << after.out << after.err;
    runLeft = jharness::EntriesOf(temporary);
#else
    runLeft = jharness::LeftOfRun();
#endif
  };
  Result result = jharness::Run(launch);
  ASSERT_TRUE(result.signalled) << result.out << result.err;
#ifndef _WIN32
  EXPECT_EQ(result.signal, SIGKILL) << result.out << result.err;
#endif
  // Nor a group or a run folder: a second after the kill, nothing.
  EXPECT_TRUE(runLeft.empty()) << "left of the run:\n" << Joined(runLeft);
  // A sandboxed contestant beats where the test cannot see it; its PID
  // namespace ends with it, groups or not.
  bool sandboxed = escapes && !jharness::Exists(heartbeat_);
  if (killed.needsGroups && !groups && !sandboxed) {
    // Everything but the escapers themselves must still be gone.
    std::vector<std::string> escapers = Beaters(heartbeat_);
    for (const std::string& id : leftIds) {
      EXPECT_NE(std::find(escapers.begin(), escapers.end(), id), escapers.end())
          << "not an escaper, left running:\n"
          << Joined(left);
    }
    std::string said =
        "without control groups, mirb-judge killed by SIGKILL left running "
        "(ended by the harness afterwards):\n" +
        Joined(left);
    RecordProperty("left_without_groups", said);
    std::printf("%s", said.c_str());
    return;
  }
  EXPECT_TRUE(left.empty()) << "left running:\n" << Joined(left);
  if (escapes && !sandboxed) {
    EXPECT_GE(beating.beaters, 3u);
    EXPECT_FALSE(beating.grows);
    EXPECT_TRUE(beating.running.empty()) << Joined(beating.running);
  }
}

const KilledRun kKilledRuns[] = {
    {"WithASleepingContestant", "jc_sleep", false, false},
    {"WithEscapedGrandchildren", "jc_escape", true, false},
    {"WithASleepingContestantWithoutGroups", "jc_sleep", false, true},
    {"WithEscapedGrandchildrenWithoutGroups", "jc_escape", true, true},
};

INSTANTIATE_TEST_SUITE_P(Judge, KilledJudge, testing::ValuesIn(kKilledRuns),
                         [](const testing::TestParamInfo<KilledRun>& info) {
                           return std::string(info.param.name);
                         });

#ifndef _WIN32
// ---- signals and the caller's setting (POSIX) ------------------------------

// A signal set as /proc shows it, without the two signals the C library
// keeps for itself and leaves ignored in every child it starts.
unsigned long long WithoutReserved(const std::string& hex) {
  unsigned long long set = std::stoull(hex, nullptr, 16);
  for (int signal = 32; signal < SIGRTMIN; ++signal) {
    set &= ~(1ull << (signal - 1));
  }
  return set;
}

unsigned long long Bit(int signal) { return 1ull << (signal - 1); }

struct SignalSetting {
  const char* name;
  std::vector<int> ignored;  // by the caller
  bool allBlocked;
};

void PrintTo(const SignalSetting& setting, std::ostream* os) {
  *os << setting.name;
}

class CallersSignals : public JudgeRun,
                       public testing::WithParamInterface<SignalSetting> {};

// Whatever the caller blocked, both programs start with nothing blocked; what
// it ignored stays ignored, but SIGCHLD, which would take away their children's
// ends.
TEST_P(CallersSignals, ReachTheRunAsTheyShould) {
  const SignalSetting& setting = GetParam();
  WriteFile(folder_ + "input.txt", "secret 41\nsignals\n");
  Launch launch = InFolder({"--wall-limit", "20000", Program("jc_signals"),
                            Program("jc_testlib"), "input.txt", "output.txt"});
  launch.ignoredSignals = setting.ignored;
  launch.allBlocked = setting.allBlocked;
  launch.environment["JC_SLEEP_MS"] = "300";
  Result result = jharness::Run(launch);
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;

  unsigned long long ignored = 0;
  for (int signal : setting.ignored) {
    if (signal != SIGCHLD) ignored |= Bit(signal);
  }
  // The contestant starts with SIGPIPE at its default whatever the caller
  // ignored, so that a writer to a closed pipe ends as under a shell.
  unsigned long long contestantIgnored = ignored & ~Bit(SIGPIPE);
  std::size_t at = result.err.find("jc_signals: blocked ");
  ASSERT_NE(at, std::string::npos) << result.err;
  std::istringstream contestant(result.err.substr(at + 20));
  std::string blocked, word, ignoredSet;
  contestant >> blocked >> word >> ignoredSet;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << result.err;
  EXPECT_EQ(WithoutReserved(ignoredSet), contestantIgnored) << result.err;

  std::istringstream jury(lines["message"]);
  std::string head, side;
  jury >> head >> side >> word >> blocked >> word >> ignoredSet;
  ASSERT_EQ(head + " " + side, "jury signals:") << result.out;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << result.out;
  // The runner gives its jury SIGPIPE ignored.
  EXPECT_EQ(WithoutReserved(ignoredSet), ignored | Bit(SIGPIPE)) << result.out;
}

const SignalSetting kSignalSettings[] = {
    {"Defaults", {}, false},
    {"HangUpAndChildIgnoredAllBlocked", {SIGHUP, SIGCHLD}, true},
    {"ChildIgnored", {SIGCHLD}, false},
    {"AllBlocked", {}, true},
    {"PipeChildAndUserIgnored", {SIGPIPE, SIGCHLD, SIGUSR1}, false},
};

INSTANTIATE_TEST_SUITE_P(Judge, CallersSignals,
                         testing::ValuesIn(kSignalSettings),
                         [](const testing::TestParamInfo<SignalSetting>& info) {
                           return std::string(info.param.name);
                         });

struct Interruption {
  const char* name;
  int signal;
  bool ignoredByCaller;
};

void PrintTo(const Interruption& interruption, std::ostream* os) {
  *os << interruption.name;
}

class Interrupted : public JudgeRun,
                    public testing::WithParamInterface<Interruption> {};

// A signal that asks mirb-judge to end ends the run and then mirb-judge,
// as that signal ends a program; one its caller ignored changes nothing.
TEST_P(Interrupted, EndsTheRunUnlessTheCallerIgnoredIt) {
  const Interruption& interruption = GetParam();
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder({"--wall-limit", "20000", Program("jc_sleep"),
                            Program("jc_testlib"), "input.txt", "output.txt"});
  launch.environment["JC_SLEEP_MS"] =
      interruption.ignoredByCaller ? "1500" : "6000";
  if (interruption.ignoredByCaller) {
    launch.ignoredSignals = {interruption.signal};
  }
  auto start = std::chrono::steady_clock::now();
  launch.when = [start] {
    return std::chrono::steady_clock::now() - start >
           std::chrono::milliseconds(500);
  };
  launch.signal = interruption.signal;
  Result result = jharness::Run(launch);
  ASSERT_TRUE(result.signalled) << result.out << result.err;
  if (interruption.ignoredByCaller) {
    Lines lines = ExpectResult(result);
    EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
    EXPECT_GE(lines.Number("wall"), 1500) << result.out;
  } else {
    EXPECT_TRUE(result.ended) << result.err;
    EXPECT_EQ(result.signal, interruption.signal)
        << "exit code " << result.exitCode << "\n"
        << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_LT(result.seconds, 4.0) << "the run was not ended at once";
    ExpectNothingLeft(result);
  }
}

const Interruption kInterruptions[] = {
    {"Terminate", SIGTERM, false},       {"Interrupt", SIGINT, false},
    {"HangUp", SIGHUP, false},           {"IgnoredHangUp", SIGHUP, true},
    {"IgnoredTerminate", SIGTERM, true}, {"IgnoredInterrupt", SIGINT, true},
};

INSTANTIATE_TEST_SUITE_P(Judge, Interrupted, testing::ValuesIn(kInterruptions),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           return std::string(info.param.name);
                         });

// ---- finding itself --------------------------------------------------------

struct Lookup {
  const char* name;
  const char* path;  // PATH; the program folder stands for "{}"
  bool hideProc;
  bool found;
  const char* contestant;
};

void PrintTo(const Lookup& lookup, std::ostream* os) { *os << lookup.name; }

class OwnLookup : public JudgeRun,
                  public testing::WithParamInterface<Lookup> {};

// Started by its bare name from its own folder, it finds itself (and mirb
// beside it) through the search path as the shell did, where an empty
// entry is the current folder; with /proc hidden that is all it has.
TEST_P(OwnLookup, FindsItselfAsTheShellDid) {
  const Lookup& lookup = GetParam();
  std::string folder = harness::ProgramFolder();
  folder.pop_back();
  std::string input = "lookup-" + std::string(lookup.name) + ".txt";
  WriteFile(harness::ProgramFolder() + input, kPlain);
  std::string path = lookup.path;
  std::size_t mark = path.find("{}");
  if (mark != std::string::npos) path.replace(mark, 2, folder);
  std::string command =
      std::string(lookup.contestant) + " jc_testlib " + input + " /dev/null";
  Launch launch;
  launch.environment["JC_HEARTBEAT"] = heartbeat_;
  if (lookup.hideProc) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime cannot start without /proc";
#endif
    const char kUnshare[] = "/usr/bin/unshare";
    if (geteuid() != 0 || access(kUnshare, X_OK) != 0 ||
        access("/bin/bash", X_OK) != 0) {
      GTEST_SKIP() << "needs root, unshare and bash to hide /proc";
    }
    launch.program = kUnshare;
    launch.arguments = {"-m", "/bin/bash", "-c",
                        "mount -t tmpfs none /proc && cd '" + folder +
                            "' && PATH='" + path +
                            "' exec -a mirb-judge ./mirb-judge " + command};
  } else {
    launch.startedAs = "mirb-judge";
    launch.folder = folder;
    launch.environment["PATH"] = path;
    launch.arguments = {lookup.contestant, "jc_testlib", input, "/dev/null"};
  }
  Result result = jharness::Run(launch);
  std::remove((harness::ProgramFolder() + input).c_str());
  if (result.err.find("unshare: ") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << result.err;
  }
  if (lookup.found) {
    Lines lines = ExpectResult(result);
    EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  } else {
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(WithoutLineEnd(result.err).find('\n'), std::string::npos)
        << result.err;
  }
}

const Lookup kLookups[] = {
    {"EmptyEntryLast", "/nowhere:", false, true, "jc_good"},
    {"EmptyEntryFirst", ":/nowhere", false, true, "jc_good"},
    {"EmptyEntryLastWithoutProc", "/nowhere:", true, true, "jc_good"},
    {"EmptyEntryFirstWithoutProc", ":/nowhere", true, true, "jc_good"},
    {"EmptyEntryInTheMiddleWithoutProc", "/nowhere::/usr/bin", true, true,
     "jc_good"},
    {"OwnFolderWithoutProc", "/nowhere:{}", true, true, "jc_good"},
    {"NotOnThePathWithoutProc", "/nowhere:/usr/bin", true, false, "jc_good"},
    // Without /proc, what a program leaves behind must still be found.
    {"EscapingContestantWithoutProc", "/nowhere:", true, true, "jc_escape"},
};

INSTANTIATE_TEST_SUITE_P(Judge, OwnLookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<Lookup>& info) {
                           return std::string(info.param.name);
                         });

// ---- contestants that break the machine -----------------------------------

// They take down whatever shares the machine with them, so they run only
// where MIRB_TEST_DESTRUCTIVE=1 says it may be broken: the VM tests set it.
class Destructive : public JudgeRun {
 protected:
  void SetUp() override {
    const char* allowed = std::getenv("MIRB_TEST_DESTRUCTIVE");
    if (allowed == nullptr || std::string(allowed) != "1") {
      GTEST_SKIP() << "breaks the machine it runs on; runs where "
                      "MIRB_TEST_DESTRUCTIVE=1, as in the VM tests";
    }
    JudgeRun::SetUp();
  }
};

// kill(-1, SIGKILL) reaches every process of the contestant's user, and
// mirb-judge with them, unless mirb-judge is the first process of a PID
// namespace, which the signal spares: as a judge in a container runs it.
// A contestant kept apart reaches only its own processes with it: the jury
// and mirb-judge go on, the answer it gives then is judged as ever, and
// nothing is left.
TEST_F(Destructive, ContestantKillingEveryProcessItMay) {
  const char* unshare = access("/usr/bin/unshare", X_OK) == 0
                            ? "/usr/bin/unshare"
                            : "/bin/unshare";
  WriteFile(folder_ + "input.txt", kPlain);
  Launch launch = InFolder({});
  launch.program = unshare;
  if (geteuid() != 0) launch.arguments = {"-U", "-r"};
  for (const std::string& item :
       {std::string("-p"), std::string("-f"), std::string("--mount-proc"),
        jharness::JudgePath(), std::string("--wall-limit"),
        std::string("10000"), Program("jc_kill_all"), Program("jc_testlib"),
        std::string("input.txt"), std::string("output.txt")}) {
    launch.arguments.push_back(item);
  }
  Result result = jharness::Run(launch);
  if (result.err.find("unshare: ") != std::string::npos) {
    GTEST_SKIP() << "no PID namespace here: " << result.err;
  }
  Lines lines = ExpectResult(result);
  EXPECT_EQ(lines["verdict"], "AC") << result.out << result.err;
  EXPECT_EQ(lines["jury-exit"], "0") << result.out;
  EXPECT_LT(lines.Number("wall"), 5000) << result.out;
  // Its groups are named by its process id inside the namespace.
  EXPECT_TRUE(jharness::JudgeGroups().empty())
      << Joined(jharness::JudgeGroups());
}

// A fork bomb is ended at its limits with every copy, and the machine can
// start the next run.
TEST_F(Destructive, ForkBomb) {
  WriteFile(folder_ + "input.txt", kPlain);
  Result result = jharness::Run(InFolder(
      {"--time-limit", "1000", "--wall-limit", "5000", Program("jc_fork_bomb"),
       Program("jc_testlib"), "input.txt", "output.txt"}));
  Lines lines = ExpectResult(result);
  // Ended at its process limit (RE, where a group counts its processes), or
  // at the limits its copies then break.
  const std::set<std::string> limits = {"RE", "TLE", "MLE", "ILE"};
  EXPECT_EQ(limits.count(lines["verdict"]), 1u) << result.out << result.err;
  if (lines["verdict"] == "RE") {
    EXPECT_EQ(lines["message"], "the contestant went over its process limit")
        << result.out;
  }
  EXPECT_LT(result.seconds, 15.0) << "not ended at its limits";
  Result next = jharness::Run(InFolder(
      {Program("jc_good"), Program("jc_testlib"), "input.txt", "output.txt"}));
  EXPECT_EQ(ExpectResult(next)["verdict"], "AC") << next.out << next.err;
}
#endif

}  // namespace
