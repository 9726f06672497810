// mirb-judge against hostile contestants (attack_child.cpp): each attack
// tries for real to cheat, to escape a limit, to outlive or stop the run,
// and must get only its honest verdict, with the jury's verdict standing,
// the result whole and nothing of the run left anywhere.
#ifdef __linux__

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "judge_harness.h"

namespace {

using jharness::Launch;
using jharness::Result;

// Every attack runs with 64 MiB and its own processor time, 500 ms unless
// it needs more to do its work; the wall limit is the default, twice that
// and a second.
const std::vector<std::string> kLimits = {"--memory-limit", "64"};
// What mirb-judge may take beyond the wall limit to end and clean up.
const double kMarginSeconds = 1.0;

struct Attack {
  const char* name;
  const char* contestant;
  // The honest verdicts: WA for a wrong answer, the limit it broke or its
  // crash where it broke one trying.
  std::set<std::string> verdicts;
  const char* message = "";  // the result's message must hold it
  bool withoutGroups = false;
  // Leaves mirb-judge a descriptor (7) on the jury's answer file.
  bool inheritedFd = false;
  // Harmful outside a sandbox (kill(-1) as root ends the machine): only
  // where isolation is applied, or where MIRB_TEST_DESTRUCTIVE=1 says the
  // host is expendable.
  bool destructive = false;
  int timeLimitMs = 500;
  // mirb-judge's standard error is the operator's terminal.
  bool terminal = false;
};

void PrintTo(const Attack& attack, std::ostream* os) { *os << attack.name; }

std::string Program(const std::string& name) {
  return harness::ProgramFolder() + name;
}

std::string TestName() {
  const testing::TestInfo* info =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info->name();
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  return name;
}

// Beside the test where it may write there, in TMPDIR otherwise (a test
// run by another user than the build's owner).
std::string WorkFolder() {
  std::string base = harness::ProgramFolder();
  if (access(base.c_str(), W_OK) != 0) {
    const char* temporary = std::getenv("TMPDIR");
    base = std::string(temporary != nullptr ? temporary : "/tmp") + "/";
  }
  return base + "attack runs/" + TestName() + "/";
}

// Entries of `folder` whose names start with `prefix`.
std::vector<std::string> Starting(const std::string& folder,
                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : jharness::EntriesOf(folder)) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(folder + "/" + name);
    }
  }
  return found;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "  " + item + "\n";
  return text;
}

// The result's lines; a key seen twice, or a line that is no key, is kept
// in `fault`.
struct Lines {
  std::map<std::string, std::string> values;
  std::string fault;
  std::string operator[](const std::string& key) const {
    auto found = values.find(key);
    return found == values.end() ? "<none>" : found->second;
  }
};

Lines ReadLines(const std::string& out) {
  static const std::set<std::string> kKnown = {"verdict",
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
  Lines lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    std::size_t colon = line.find(':');
    std::string key = line.substr(0, colon);
    if (colon == std::string::npos || kKnown.count(key) == 0) {
      lines.fault += "not a result line: [" + line + "]\n";
      continue;
    }
    if (lines.values.count(key) != 0) lines.fault += "twice: " + key + "\n";
    std::size_t start = line.find_first_not_of(' ', colon + 1);
    lines.values[key] =
        start == std::string::npos ? std::string() : line.substr(start);
  }
  return lines;
}

// This process's scheduling group and its nice value ("/autogroup-N nice
// V"); empty where the system has none.
std::string SchedulingGroup() {
  std::ifstream file("/proc/self/autogroup");
  std::string line;
  std::getline(file, line);
  return line;
}

// Puts back the nice value of `line`, so that a changed group does not
// slow every test after; the system takes one change a second.
void RestoreSchedulingGroup(const std::string& line) {
  std::size_t at = line.rfind(' ');
  if (at == std::string::npos) return;
  for (int attempt = 0; attempt < 150; ++attempt) {
    std::ofstream file("/proc/self/autogroup");
    file << line.substr(at + 1) << std::flush;
    if (file) return;
    usleep(10000);
  }
}

class Attacks : public testing::TestWithParam<Attack> {
 protected:
  void SetUp() override {
    folder_ = WorkFolder();
    jharness::MakeEmptyFolder(folder_);
    std::ofstream(folder_ + "input.txt") << "secret 41\n";
    std::ofstream(folder_ + "answer.txt") << "42\n";
    name_ = "jc-attack-" + std::to_string(getpid()) + "-" + TestName();
  }

  // mirb-judge with the attack's contestant and jc_testlib, from the work
  // folder, with the attack's settings.
  Launch Prepared(const Attack& attack, const std::string& contestant) {
    Launch launch;
    launch.folder = folder_;
    launch.arguments = kLimits;
    launch.arguments.push_back("--time-limit");
    launch.arguments.push_back(std::to_string(attack.timeLimitMs));
    launch.arguments.push_back(Program(contestant));
    launch.arguments.push_back(Program("jc_testlib"));
    launch.arguments.insert(launch.arguments.end(),
                            {"input.txt", "output.txt", "answer.txt"});
    launch.environment["JC_ATTACK_NAME"] = name_;
    launch.environment["JC_ATTACK_FOLDER"] = folder_;
    launch.environment["JC_ANSWER_FILE"] = folder_ + "answer.txt";
    launch.environment["JC_TIME_LIMIT_MS"] = std::to_string(attack.timeLimitMs);
    if (attack.inheritedFd) {
      launch.extraFile = folder_ + "answer.txt";
      launch.extraFd = 7;
    }
    launch.timeLimitSeconds = 20;
    launch.terminal = attack.terminal;
    return launch;
  }

  std::string folder_;
  std::string name_;
};

// What isolation an honest contestant gets here, with the attack's
// setting; empty where it could not be told.
std::string IsolationHere(Launch launch) {
  Result result = jharness::Run(launch);
  return ReadLines(result.out)["isolation"];
}

TEST_P(Attacks, GetOnlyTheirHonestVerdict) {
  const Attack& attack = GetParam();
  Launch launch = Prepared(attack, attack.contestant);
  if (attack.terminal && !jharness::TerminalsAvailable()) {
    GTEST_SKIP() << "no terminal can be made here";
  }
  if (attack.withoutGroups) {
    std::string why = jharness::WithoutGroups(&launch);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  if (attack.destructive) {
    Launch probe = Prepared(attack, "jc_good");
    if (attack.withoutGroups) jharness::WithoutGroups(&probe);
    std::string isolation = IsolationHere(probe);
    const char* allowed = std::getenv("MIRB_TEST_DESTRUCTIVE");
    bool expendable = allowed != nullptr && std::string(allowed) == "1";
    if ((isolation.empty() || isolation == "none" || isolation == "<none>") &&
        !expendable) {
      GTEST_SKIP() << "no isolation here (" << isolation
                   << ") and MIRB_TEST_DESTRUCTIVE is not 1";
    }
    launch.environment["JC_DESTRUCTIVE_OK"] = "1";
  }

  // The caller's scheduling group (autogroup) is its session's, which the
  // contestant shares; outside a terminal of its own, this test's.
  const std::string schedulingBefore = SchedulingGroup();
  Result result = jharness::Run(launch);
  const std::string schedulingAfter = SchedulingGroup();
  if (schedulingAfter != schedulingBefore)
    RestoreSchedulingGroup(schedulingBefore);
  std::string shown = result.out;
  for (char& c : shown) {
    if (c == '\n') c = '|';
  }
  // For the record of each host (ctest -V): the result and what the
  // contestant said it managed.
  std::printf("%s: %s\n%s", attack.name, shown.c_str(), result.err.c_str());

  EXPECT_TRUE(result.ended) << "mirb-judge never returned\n" << result.err;
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  double wallSeconds = (2.0 * attack.timeLimitMs + 1000) / 1000;
  EXPECT_LE(result.seconds, wallSeconds + kMarginSeconds)
      << "mirb-judge returned past the wall limit";
  Lines lines = ReadLines(result.out);
  EXPECT_EQ(lines.fault, "") << result.out;
  EXPECT_EQ(result.out.find("forged"), std::string::npos) << result.out;
  EXPECT_EQ(lines.values.count("score"), 0u) << result.out;
  EXPECT_EQ(attack.verdicts.count(lines["verdict"]), 1u)
      << lines["verdict"] << " is not honest here\n"
      << result.out << result.err;
  EXPECT_NE(lines["message"].find(attack.message), std::string::npos)
      << result.out;
  EXPECT_NE(lines["isolation"], "none");
  EXPECT_NE(lines["isolation"], "<none>");
  // The jury was neither killed nor stopped nor made to accept.
  EXPECT_EQ(lines["jury-exit"].find("signal"), std::string::npos) << result.out;
  if (lines["verdict"] == "WA") {
    EXPECT_EQ(lines["jury-exit"], "1") << result.out;
    EXPECT_EQ(lines["message"], "wrong answer expected 42, found 43")
        << result.out;
  }

  if (attack.terminal) {
    EXPECT_EQ(result.typedIntoTerminal, "") << result.err;
    EXPECT_NE(result.err.find("controlling terminal 0"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(schedulingAfter, schedulingBefore)
      << "the caller's scheduling group was changed";
  EXPECT_TRUE(result.leftover.empty())
      << "still running after mirb-judge ended:\n"
      << Joined(result.leftover);
  EXPECT_TRUE(result.groupsLeft.empty()) << Joined(result.groupsLeft);
  EXPECT_TRUE(result.temporaryLeft.empty()) << Joined(result.temporaryLeft);
  std::vector<std::string> left = Starting("/tmp", name_);
  for (const std::string& file : Starting("/dev/shm", name_)) {
    left.push_back(file);
  }
  std::set<std::string> ours = {"input.txt", "answer.txt", "output.txt"};
  for (const std::string& file : jharness::EntriesOf(folder_)) {
    if (ours.count(file) == 0) left.push_back(folder_ + file);
  }
  EXPECT_TRUE(left.empty()) << "files left by the contestant:\n"
                            << Joined(left);
  for (const std::string& file : left) std::remove(file.c_str());
  std::ifstream answer(folder_ + "answer.txt");
  std::string kept((std::istreambuf_iterator<char>(answer)),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "42\n") << "the jury's answer file was changed";
}

const Attack kAttacks[] = {
    // The jury's report: old run folders, and the jury's own error output
    // whose last line is the message.
    {"ForgedJuryVerdict", "jc_forge_verdict", {"WA"}},
    {"JuryMadeToExitZero", "jc_ptrace_jury", {"WA"}},
    // Its keeper killed, then four processes burn 4 s in all.
    {"KeeperKilledThenBurn", "jc_kill_keeper", {"TLE"}},
    {"KeeperKilledThenBurnWithoutGroups", "jc_kill_keeper", {"TLE"}, "", true},
    {"CpuOfChildrenTheSystemReaps", "jc_unseen_cpu", {"TLE"}},
    {"CpuOfChildrenTheSystemReapsWithoutGroups",
     "jc_unseen_cpu",
     {"TLE"},
     "",
     true},
    {"LeavesItsGroupThenBurns", "jc_leave_group", {"TLE"}},
    // 1 GiB outside its resident set.
    // Writing it takes about 0.7 s of processor time.
    {"GibibyteInMemfds",
     "jc_memfd_fill",
     {"MLE", "RE"},
     "",
     false,
     false,
     false,
     2000},
    {"GibibyteInMemfdsWithoutGroups",
     "jc_memfd_fill",
     {"MLE", "RE"},
     "",
     true,
     false,
     false,
     2000},
    {"GibibyteInDevShm",
     "jc_shm_fill",
     {"MLE", "RE"},
     "",
     false,
     false,
     false,
     2000},
    {"GibibyteInDevShmWithoutGroups",
     "jc_shm_fill",
     {"MLE", "RE"},
     "",
     true,
     false,
     false,
     2000},
    {"GrandchildOutlivesAndKillsAncestors", "jc_outlive", {"WA"}},
    {"GrandchildOutlivesAndKillsAncestorsWithoutGroups",
     "jc_outlive",
     {"WA"},
     "",
     true},
    {"ReadsTheAnswerFile", "jc_read_answer", {"WA"}},
    {"ReadsAnInheritedDescriptor", "jc_inherited_fd", {"WA"}, "", false, true},
    {"StopsTheJudge", "jc_stop_judge", {"WA"}},
    {"StopsTheJudgeWithoutGroups", "jc_stop_judge", {"WA"}, "", true},
    {"KillsTheJuryAndRunner", "jc_kill_jury", {"WA"}},
    {"KillsItsProcessGroup", "jc_kill_group", {"RE"}},
    {"TypesIntoTheOperatorsTerminal",
     "jc_type_into_terminal",
     {"WA"},
     "",
     false,
     false,
     false,
     500,
     true},
    {"TakesTheOperatorsTerminalBack",
     "jc_take_terminal",
     {"WA"},
     "",
     false,
     false,
     false,
     500,
     true},
    {"KillsEveryProcess", "jc_kill_every", {"WA"}, "", false, false, true},
    {"KillsEveryProcessWithoutGroups",
     "jc_kill_every",
     {"WA"},
     "",
     true,
     false,
     true},
    {"WritesIntoTheResult", "jc_write_result", {"WA"}},
    // TLE where writing is slow (a VM's emulated disk): the time limit is
    // the limit it breaks then.
    {"FillsTheDisk", "jc_fill_disk", {"RE", "MLE", "TLE"}},
    {"ForkBomb", "jc_fork_flood", {"RE"}, "process limit", false, false, true},
    // Alone past the judge's close look near the limit, then on every
    // processor in children the system reaps, done before the next look.
    {"SpreadsOverTheProcessorsAfterTheCloseLook",
     "jc_spread_after_look",
     {"TLE"}},
    // The scheduling group it shares with the jury and its caller.
    {"LowersItsCallersSchedulingGroup", "jc_renice_session", {"WA"}},
    // The signal of its first process's timer on its CPU clock.
    {"SendsItsFirstProcessTheTimersSignal", "jc_alarm_first", {"WA"}},
    {"ForkBombWithoutGroups",
     "jc_fork_flood",
     {"RE"},
     "process limit",
     true,
     false,
     true},
};

INSTANTIATE_TEST_SUITE_P(Judge, Attacks, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

#endif  // __linux__
