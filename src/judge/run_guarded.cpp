// The test through the runner: mirb-judge starts mirb with itself twice,
// and each copy, a guard, starts, limits and measures one side and writes
// its report into the run's folder. Used where the system layer cannot
// start both sides itself.
#include <string>
#include <vector>

#include "judge/files.h"
#include "judge/record.h"
#include "judge/run.h"
#include "judge/system/judge_system.h"

namespace judge {

namespace {

const char kContestant[] = "contestant";
const char kJury[] = "jury";

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + jsys::PathSeparator() + name;
}

// The side this guard stands for: the runner starts the jury's guard
// through "./" (".\"), the contestant's without.
const char* SideOfGuard() {
  std::string path = jsys::StartedAs();
  std::string own = jsys::OwnPath(nullptr);
  std::size_t name = own.find_last_of(jsys::PathSeparator());
  std::string jury = std::string(1, '.') + jsys::PathSeparator() +
                     (name == std::string::npos ? own : own.substr(name + 1));
  std::string tail = std::string(1, jsys::PathSeparator()) + jury;
  bool isJury = path.size() >= tail.size() &&
                path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  return isJury ? kJury : kContestant;
}

bool ReadSide(const std::string& folder, const char* side,
              jsys::SideReport* report) {
  std::string text;
  bool reported =
      ReadFile(InFolder(folder, std::string(side) + ".report"), &text) &&
      ReadReport(text, report);
  if (!reported) *report = jsys::SideReport();
  return reported;
}

// Everything a run made, gone whatever way it ends.
struct RunFiles {
  std::string folder;
  std::vector<std::string> groups;
  ~RunFiles() { Remove(); }
  void Remove() {
    jsys::RemoveGroups(groups);
    groups.clear();
    if (!folder.empty()) jsys::RemoveRunFolder(folder);
    folder.clear();
  }
};

}  // namespace

bool IsGuard(const std::vector<std::string>& arguments) {
  return (arguments.empty() || jsys::StartedBare()) &&
         !jsys::Variable(jsys::kRunVariable).empty();
}

// A guard that fails says nothing itself: its standard error is
// mirb-judge's, which then says in one line that no side reported.
int RunGuard() {
  std::string folder = jsys::Variable(jsys::kRunVariable);
  const char* side = SideOfGuard();
  std::string text;
  jsys::SideSetup setup;
  if (!ReadFile(InFolder(folder, std::string(side) + ".setup"), &text) ||
      !ReadSetup(text, &setup)) {
    return 1;
  }
  setup.stopFile = InFolder(folder, jsys::kStopFile);
  jsys::SideReport report = jsys::RunSide(setup);
  return WriteFile(InFolder(folder, std::string(side) + ".report"),
                   ReportText(report))
             ? 0
             : 1;
}

jsys::TestOutcome RunTest(const jsys::TestPlan& plan) {
  jsys::TestOutcome outcome;
  if (!jsys::IsFile(plan.runner)) {
    outcome.run.startError = "no runner beside it: " + plan.runner;
    return outcome;
  }
  RunFiles files;
  std::string error;
  if (!jsys::MakeRunFolder(&files.folder, &error)) {
    outcome.run.startError = "cannot make a folder for the run: " + error;
    return outcome;
  }
  jsys::SideSetup contestant = plan.contestant;
  jsys::SideSetup jury = plan.jury;
  jsys::MakeGroups(&contestant.group, &jury.group);
  for (const std::string* group : {&contestant.group, &jury.group}) {
    if (!group->empty()) files.groups.push_back(*group);
  }
  jury.errorFile = InFolder(files.folder, "jury.err");
  if (!WriteFile(InFolder(files.folder, "contestant.setup"),
                 SetupText(contestant)) ||
      !WriteFile(InFolder(files.folder, "jury.setup"), SetupText(jury))) {
    outcome.run.startError = "cannot write the run's setup in " + files.folder;
    return outcome;
  }

  jsys::RunnerLaunch launch;
  launch.runner = plan.runner;
  launch.parameters = {
      plan.ownName, std::string(1, '.') + jsys::PathSeparator() + plan.ownName};
  launch.runFolder = files.folder;
  launch.outputFile = InFolder(files.folder, "runner.out");
  launch.wallLimitMs = plan.wallLimitMs;
  launch.groups = files.groups;
  outcome.run = jsys::RunRunner(launch);
  if (outcome.run.interruptedBy != 0) {
    // Ended by a signal, mirb-judge never leaves this scope.
    files.Remove();
    jsys::EndBySignal(outcome.run.interruptedBy);
  }
  if (!outcome.run.started) {
    outcome.run.startError = "cannot start the runner " + plan.runner + ": " +
                             outcome.run.startError;
    return outcome;
  }
  ReadTail(launch.outputFile, kJuryErrorTailBytes, &outcome.runnerSaid);
  outcome.contestantReported =
      ReadSide(files.folder, kContestant, &outcome.contestant);
  outcome.juryReported = ReadSide(files.folder, kJury, &outcome.jury);
  outcome.isolation = outcome.contestant.isolation;
  // Only the end: a jury may write gigabytes of debug lines.
  ReadTail(jury.errorFile, kJuryErrorTailBytes, &outcome.juryError);
  return outcome;
}

}  // namespace judge
