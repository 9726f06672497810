#include "judge/judge.h"

// The C library's files rather than streams: on Windows the streams'
// locale support triples the size of the program and adds C runtime
// imports that Windows XP would have to be shown to have.
#include <cstdio>

#include "judge/options.h"
#include "judge/record.h"
#include "judge/system/judge_system.h"
#include "judge/verdict.h"

namespace judge {

namespace {

const char kContestant[] = "contestant";
const char kJury[] = "jury";

int Fail(const std::string& what) {
  jsys::WriteError("mirb-judge: " + what);
  return 1;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + jsys::PathSeparator() + name;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  text->clear();
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text->append(buffer, count);
  }
  bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

// All of `text` in a new file at `path`; false when any of it fails.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Written under another name and then renamed, so that a reader never sees
// half of it.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string part = path + ".part";
  if (!WriteWhole(part, text)) return false;
  std::remove(path.c_str());
  return std::rename(part.c_str(), path.c_str()) == 0;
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

Side ReadSide(const std::string& folder, const char* side) {
  Side result;
  std::string text;
  result.reported =
      ReadFile(InFolder(folder, std::string(side) + ".report"), &text) &&
      ReadReport(text, &result.report);
  if (!result.reported) result.report = jsys::SideReport();
  return result;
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

int RunGuard() {
  std::string folder = jsys::Variable(jsys::kRunVariable);
  const char* side = SideOfGuard();
  std::string text;
  jsys::SideSetup setup;
  if (!ReadFile(InFolder(folder, std::string(side) + ".setup"), &text) ||
      !ReadSetup(text, &setup)) {
    return Fail(std::string("the ") + side + "'s setup cannot be read");
  }
  setup.stopFile = InFolder(folder, jsys::kStopFile);
  jsys::SideReport report = jsys::RunSide(setup);
  if (!WriteFile(InFolder(folder, std::string(side) + ".report"),
                 ReportText(report))) {
    return Fail(std::string("the ") + side + "'s report cannot be written");
  }
  return 0;
}

int RunJudge(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::string usage;
    for (const char* const* line = kUsage; *line != nullptr; ++line) {
      usage += std::string(*line) + "\n";
    }
    return jsys::WriteOutput(usage) ? 0 : 1;
  }
  Options options;
  std::string error;
  if (!ReadOptions(arguments, &options, &error)) {
    return Fail(error + " (mirb-judge --help tells how)");
  }
  std::vector<int> ignored = jsys::PrepareJudge();

  std::string own = jsys::OwnPath(&error);
  if (own.empty()) return Fail("cannot find its own file: " + error);
  std::size_t cut = own.find_last_of(jsys::PathSeparator());
  std::string ownName = own.substr(cut + 1);
  std::string runner = own.substr(0, cut + 1) + jsys::ProgramFileName("mirb");
  if (!jsys::IsFile(runner)) return Fail("no runner beside it: " + runner);

  RunFiles files;
  if (!jsys::MakeRunFolder(&files.folder, &error)) {
    return Fail("cannot make a folder for the run: " + error);
  }
  std::string contestantGroup;
  std::string juryGroup;
  jsys::MakeGroups(&contestantGroup, &juryGroup);
  for (const std::string* group : {&contestantGroup, &juryGroup}) {
    if (!group->empty()) files.groups.push_back(*group);
  }

  jsys::SideSetup contestant;
  contestant.program = jsys::AbsolutePath(options.contestant);
  contestant.directory = jsys::CurrentFolder();
  contestant.cpuLimitMs = options.timeLimitMs;
  contestant.memoryLimitKiB = options.memoryLimitMiB * 1024;
  contestant.ignoredSignals = ignored;
  contestant.group = contestantGroup;

  jsys::SideSetup jury;
  jury.program = jsys::AbsolutePath(options.juryProgram);
  jury.arguments = options.juryArguments;
  jury.directory = contestant.directory;
  jury.cpuLimitMs = options.juryTimeLimitMs;
  jury.errorFile = InFolder(files.folder, "jury.err");
  jury.ignoredSignals = ignored;
  jury.group = juryGroup;

  if (!WriteFile(InFolder(files.folder, "contestant.setup"),
                 SetupText(contestant)) ||
      !WriteFile(InFolder(files.folder, "jury.setup"), SetupText(jury))) {
    return Fail("cannot write the run's setup in " + files.folder);
  }

  jsys::RunnerLaunch launch;
  launch.runner = runner;
  launch.parameters = {ownName,
                       std::string(1, '.') + jsys::PathSeparator() + ownName};
  launch.runFolder = files.folder;
  launch.outputFile = InFolder(files.folder, "runner.out");
  launch.wallLimitMs = options.wallLimitMs;
  launch.groups = files.groups;
  jsys::RunnerOutcome outcome = jsys::RunRunner(launch);
  if (outcome.interruptedBy != 0) {
    // Ended by a signal, mirb-judge never leaves this scope.
    files.Remove();
    jsys::EndBySignal(outcome.interruptedBy);
  }
  if (!outcome.started) {
    return Fail("cannot start the runner " + runner + ": " +
                outcome.startError);
  }

  // The runner says nothing on an ordinary run; whatever it said is for
  // the operator.
  std::string said;
  if (ReadFile(launch.outputFile, &said) && !said.empty()) {
    for (std::size_t at = 0; at < said.size();) {
      std::size_t end = said.find('\n', at);
      if (end == std::string::npos) end = said.size();
      std::string line = said.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) jsys::WriteError("mirb: " + line);
    }
  }

  RunFacts facts;
  facts.kind = options.jury;
  facts.timeLimitMs = options.timeLimitMs;
  facts.memoryLimitKiB = options.memoryLimitMiB * 1024;
  facts.juryTimeLimitMs = options.juryTimeLimitMs;
  facts.wallLimitHit = outcome.wallLimitHit;
  facts.stoppedAtUs = outcome.stoppedAtUs;
  facts.contestant = ReadSide(files.folder, kContestant);
  facts.jury = ReadSide(files.folder, kJury);
  std::string juryError;
  ReadFile(jury.errorFile, &juryError);
  facts.juryMessage = LastLine(juryError);
  Verdict verdict = Decide(facts);
  std::string result = ResultText(facts, verdict, outcome.wallMs);

  // The file first: a result that cannot be written there is a failure,
  // and then nothing may have gone to standard output.
  if (!options.resultFile.empty() && !WriteWhole(options.resultFile, result)) {
    return Fail("cannot write the result to " + options.resultFile);
  }
  if (!jsys::WriteOutput(result)) {
    return Fail("cannot write the result to standard output: " +
                jsys::LastErrorText());
  }
  return 0;
}

}  // namespace judge
