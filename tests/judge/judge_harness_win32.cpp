/*
 * Runs a program as a child process and hands back its output, exit code, duration and leftover
 * files. Run calls RunOnce and repeats it only for a refusal under Wine; RunOnce makes a fresh
 * temporary folder, builds the environment and standard handles, holds the child in a job, polls
 * it to its end or time limit, then collects results and cleans up. The folder name sits in a
 * file-wide variable that the query functions read, so runs must follow one another, not overlap.
 * Questions about groups, terminals and process lists get fixed answers here.
 */
#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "judge_harness.h"

namespace jharness {

namespace {

// Binary mode keeps "\r\n" just as the child wrote it. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string TemporaryBase() {
  char folder[MAX_PATH + 1];
  DWORD size = GetTempPathA(sizeof folder, folder);
  std::string base(folder, size);
  if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
  return base;
}

// Gives bare names without the folder, and an empty list when the folder does not exist.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

void RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  // RemoveDirectoryA takes only an empty folder, so the contents go first. Entries has closed its
  // search handle by then, which would otherwise keep the folder in use.
  for (const std::string& name : Entries(path)) RemoveTree(path + "\\" + name);
  RemoveDirectoryA(path.c_str());
}

// The TRUE lets the child inherit the handle. Sharing read, write and delete lets the harness read
// or remove a file while a process of the run still has it open.
HANDLE OpenInheritable(const std::string& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// This process's environment with `settings` put in, as a block for
// CreateProcessA.
std::vector<char> EnvironmentBlock(
    const std::map<std::string, std::string>& settings) {
  // Windows ignores case in variable names, so they are compared in upper case: a setting "PATH"
  // displaces an inherited "Path" instead of standing beside it.
  std::map<std::string, std::string> keys;
  for (const auto& setting : settings)
    keys[Upper(setting.first)] = setting.first;
  std::vector<char> block;
  char* strings = GetEnvironmentStringsA();
  // The system's block is a row of zero-terminated strings, and an empty string marks its end.
  for (const char* entry = strings; entry != nullptr && *entry != 0;
       entry += strlen(entry) + 1) {
    std::string text = entry;
    // Entries such as "=C:=C:\..." have their name after the first '='.
    std::size_t equals = text.find('=', 1);
    if (keys.count(Upper(text.substr(0, equals))) != 0) continue;
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  for (const auto& setting : settings) {
    std::string text = setting.first + "=" + setting.second;
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  // This extra zero after the last entry's own zero ends the block.
  block.push_back(0);
  return block;
}

// Together with the process id it gives each run its own folder name, even when several test
// processes share the temporary folder.
int Counter;

}  // namespace

std::string JudgePath() { return harness::ProgramFolder() + "mirb-judge.exe"; }

bool GroupsWritable() { return false; }

bool TerminalsAvailable() { return false; }

std::string ProgramOf(unsigned long) { return "?"; }

std::vector<unsigned long> ProcessesOfRun(const std::string&) { return {}; }

namespace {
// Set at the start of each run and kept afterwards, though the folder itself is deleted when the
// run is over.
std::string CurrentTemporary;
}  // namespace
std::string WithoutGroups(Launch*) { return "control groups are Linux's"; }

void MakeEmptyFolder(const std::string& path) {
  RemoveTree(path);
  // The search starts at 3 to pass over a drive's "C:\". For "C:\a\b" the loop makes "C:\a" and
  // the call after it makes the whole path. Parents that already exist just make the call fail,
  // which is ignored.
  for (std::size_t at = path.find_first_of("\\/", 3); at != std::string::npos;
       at = path.find_first_of("\\/", at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The minor number counts only when the major ones are equal: asked for 6.2, version 10.0 passes
// and 6.1 does not. A failed query answers false.
bool SystemAtLeast(unsigned major, unsigned minor) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  return version.dwMajorVersion > major ||
         (version.dwMajorVersion == major && version.dwMinorVersion >= minor);
}

namespace {

Result RunOnce(const Launch& launch) {
  Result result;
  std::string program = launch.program.empty() ? JudgePath() : launch.program;
  std::string base = TemporaryBase();
  std::string temporary = base + "mirb-jt-" +
                          std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(++Counter);
  MakeEmptyFolder(temporary);
  CurrentTemporary = temporary;
  std::string outName = temporary + "-out.txt";
  std::string errName = temporary + "-err.txt";

  std::map<std::string, std::string> settings = {{"TMP", temporary},
                                                 {"TEMP", temporary}};
  // Put in after TMP and TEMP, so a launch can replace either of them.
  for (const auto& setting : launch.environment) {
    settings[setting.first] = setting.second;
  }
  HANDLE leaked = nullptr;
  if (!launch.leakedFile.empty()) {
    leaked = OpenInheritable(launch.leakedFile, GENERIC_READ, OPEN_EXISTING);
    // An inherited handle has the same value in the child, so the number alone is enough for the
    // child to try it.
    settings["JC_HANDLE"] =
        std::to_string(reinterpret_cast<std::uintptr_t>(leaked));
  }
  std::vector<char> environment = EnvironmentBlock(settings);

  std::string line = "\"" + program + "\"";
  for (const std::string& argument : launch.arguments) {
    line += " \"" + argument + "\"";
  }
  // CreateProcessA wants a writable, zero-terminated buffer for the command line.
  std::vector<char> mutableLine(line.begin(), line.end());
  mutableLine.push_back(0);

  HANDLE input = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE err = OpenInheritable(errName, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE out = nullptr;
  if (launch.output == Output::File) {
    out = OpenInheritable(outName, GENERIC_WRITE, CREATE_ALWAYS);
  } else {
    // A pipe whose reader is gone refuses every write.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    CreatePipe(&reader, &out, &inherit, 0);
    CloseHandle(reader);
  }
  // Everything of the run stays in this job, which ends it when closed.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                          sizeof limits);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  // Taken before the creation, so the time limit and the reported seconds include starting up and
  // any repeated attempts.
  auto start = std::chrono::steady_clock::now();
  // Wine now and then refuses a creation with an internal error (about one
  // in a few thousand); that says nothing of mirb-judge, so under Wine the
  // harness asks again, at most twice. On Windows it fails the test.
  bool created = false;
  for (int attempt = 0; !created && attempt < 3; ++attempt) {
    created = CreateProcessA(
        program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | (launch.detached ? DETACHED_PROCESS : 0),
        environment.data(),
        launch.folder.empty() ? nullptr : launch.folder.c_str(), &startup,
        &process);
    if (created || GetLastError() != ERROR_INTERNAL_ERROR ||
        !harness::UnderWine()) {
      break;
    }
    std::fprintf(stderr, "harness: Wine refused a creation; again\n");
  }
  if (!created) {
    result.err = "harness: cannot start " + program + ", error " +
                 std::to_string(GetLastError()) + "\n";
  } else {
    // The child is still suspended here. Joining the job before its first instruction means that
    // processes it starts later belong to the job too.
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    CloseHandle(out);
    // Marks the handle as closed, so that the cleanup below closes it only when no process was
    // created.
    out = nullptr;
    auto limit = start + std::chrono::seconds(launch.timeLimitSeconds);
    for (;;) {
      // The 5 ms wait also paces the polling of the time limit and of launch.when.
      if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
        result.ended = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= limit) break;
      // After the kill the loop goes on until the process is seen to end, so a signalled run
      // normally has ended set as well.
      if (!result.signalled && launch.when && launch.when()) {
        TerminateProcess(process.hProcess, 99);
        result.signalled = true;
      }
    }
    if (!result.ended) {
      TerminateProcess(process.hProcess, 99);
      // Termination is asynchronous, and the exit code is final only once the process has really
      // ended.
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
    result.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (out != nullptr) CloseHandle(out);
  CloseHandle(input);
  CloseHandle(err);
  if (leaked != nullptr && leaked != INVALID_HANDLE_VALUE) CloseHandle(leaked);
  // Must be read before RemoveTree below empties the folder.
  result.temporaryLeft = Entries(temporary);
  if (launch.output == Output::File) result.out = ReadAll(outName);
  // Appended, so that a "cannot start" message from above is kept.
  result.err += ReadAll(errName);
  // Called while the job is open and the folder and output files exist, so the callback can look
  // at what the run left.
  if (launch.examine) launch.examine();

  // Whatever a failing case left goes now, so that it cannot spill into
  // the next.
  TerminateJobObject(job, 99);
  CloseHandle(job);
  RemoveTree(temporary);
  DeleteFileA(outName.c_str());
  DeleteFileA(errName.c_str());
  return result;
}

}  // namespace

// Useful from launch.examine; once the run has returned, its folder is gone and the list is empty.
std::vector<std::string> LeftOfRun() { return Entries(CurrentTemporary); }

std::string RunTemporaryFolder() { return CurrentTemporary; }

std::vector<std::string> EntriesOf(const std::string& folder) {
  return Entries(folder);
}

// Wine's refusal of a creation (above) can also meet mirb-judge, which
// then says the system's text for it. Such a run
// says nothing of mirb-judge either, so under Wine it is made again, at
// most twice, as the runner's own harness does.
Result Run(const Launch& launch) {
  std::string refusal = harness::SystemReport(ERROR_INTERNAL_ERROR);
  // The system's text ends in a line break, which need not appear the same way in the child's
  // output, so only the words are searched for.
  while (!refusal.empty() &&
         (refusal.back() == '\n' || refusal.back() == '\r')) {
    refusal.pop_back();
  }
  for (int attempt = 0;; ++attempt) {
    Result result = RunOnce(launch);
    bool refused = result.out.find(refusal) != std::string::npos ||
                   result.err.find(refusal) != std::string::npos;
    // An empty refusal text would be found in any output, so it never causes a repeat. Attempt 2
    // is the third run, returned whatever it says. Each repeat calls the launch's callbacks again.
    if (!harness::UnderWine() || refusal.empty() || !refused || attempt == 2) {
      return result;
    }
    std::fprintf(stderr,
                 "harness: Wine refused a creation in the run; again\n");
  }
}

}  // namespace jharness
