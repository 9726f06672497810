// mirb-judge's system layer on Windows.
//
// The whole run is one job that ends when mirb-judge's handle to it closes,
// so nothing of it outlives mirb-judge, however it ends. Each guard puts
// its program into a job of its own inside that one (nested jobs: Windows 8
// and later); the side's processor time and peak memory are that job's,
// and its memory limit is the job's. Where a job cannot be nested, the
// guard limits and measures its program's own process.
//
// Only calls that Windows XP has: the program must start there.
#define _WIN32_WINNT 0x0501
#define PSAPI_VERSION 1
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "judge/system/judge_system.h"

namespace jsys {

namespace {

// How often a guard looks at its side's figures: a limit is passed by at
// most about this much before the side is ended.
constexpr DWORD kPollMs = 5;
// The stop file is looked for every this many rounds: a look at the file
// system costs more than all the rest of a round, and the run gives the
// guards two seconds once it has asked them to stop.
constexpr int kStopFileRounds = 10;
// How long the guards are given to report once the run has been stopped.
constexpr std::int64_t kReportGraceMs = 2000;
// How long the end of the run's job may take before mirb-judge goes on.
constexpr std::int64_t kJobEndMs = 5000;
// The exit code a program ended by mirb-judge gets: the result tells it
// from the program's own codes.
constexpr UINT kEndedCode = static_cast<UINT>(kEndedExitCode);
// Exit codes from here up are the status of an exception that ended the
// program (0xC0000005, an access violation).
constexpr DWORD kExceptionCodes = 0xC0000000u;
// The signals' numbers in the C runtime, for EndBySignal's caller.
constexpr int kSignalInterrupt = 2;
constexpr int kSignalTerminate = 15;
constexpr int kSignalBreak = 21;
// How long the handler of a console's close holds its end off for the run
// to be stopped in order: the system ends the process when it returns.
constexpr DWORD kCloseHoldMs = 4000;

volatile LONG Interrupted = 0;
HANDLE InterruptEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = kSignalTerminate;
  if (event == CTRL_C_EVENT) signal = kSignalInterrupt;
  if (event == CTRL_BREAK_EVENT) signal = kSignalBreak;
  InterlockedCompareExchange(&Interrupted, signal, 0);
  if (InterruptEvent != nullptr) SetEvent(InterruptEvent);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(kCloseHoldMs);
  return TRUE;
}

std::string ErrorText(DWORD code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::int64_t MsOf(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(value.QuadPart / 10000);
}

std::int64_t MsOf(const LARGE_INTEGER& hundredNanoseconds) {
  return hundredNanoseconds.QuadPart / 10000;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One item of a command line as the Microsoft C runtime reads it back:
// backslashes count only before a quote, where each is doubled. The two
// bytes of a double-byte character go together, so that a second byte
// equal to a backslash is not taken for one.
std::string Quoted(const std::string& item) {
  if (!item.empty() && item.find_first_of(" \t\n\v\"") == std::string::npos) {
    return item;
  }
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (std::size_t at = 0; at < item.size(); ++at) {
    char byte = item[at];
    if (byte == '\\') {
      ++backslashes;
      continue;
    }
    if (byte == '"') {
      text.append(backslashes * 2 + 1, '\\');
    } else {
      text.append(backslashes, '\\');
    }
    backslashes = 0;
    text += byte;
    if (IsDBCSLeadByte(static_cast<BYTE>(byte)) && at + 1 < item.size()) {
      text += item[++at];
    }
  }
  text.append(backslashes * 2, '\\');
  return text + "\"";
}

// A program's path is the first item; a file name holds no quote, and the
// runtime reads the first item up to the next quote.
std::string CommandLine(const std::string& program,
                        const std::vector<std::string>& arguments) {
  std::string line = "\"" + program + "\"";
  for (const std::string& argument : arguments) line += " " + Quoted(argument);
  return line;
}

// A copy of `handle` that a child started with inheritance gets; null for
// a null or invalid handle.
HANDLE InheritableCopy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CloseIfOpen(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
    CloseHandle(*handle);
  }
  *handle = nullptr;
}

// A program started with no console of its parent's to share gets a
// console window of its own, unless it is told not to: a caller that gave
// mirb-judge no console wants no window to open. A console without a
// window (what CREATE_NO_WINDOW gives) is shared all the same: a console
// of each program's own would put its host process into the side's job,
// where its memory would count.
DWORD WindowFlag() {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return CREATE_NO_WINDOW;
  CloseHandle(console);
  return 0;
}

// A job that ends what it holds when its last handle closes, and ends a
// process at an exception it does not handle, without a dialog.
HANDLE MakeJob(std::int64_t memoryLimitKiB) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
      JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (memoryLimitKiB > 0) {
    // A limit beyond what the address space can hold is no limit.
    std::uint64_t bytes = static_cast<std::uint64_t>(memoryLimitKiB) * 1024;
    if (bytes <= static_cast<SIZE_T>(-1)) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
      limits.JobMemoryLimit = static_cast<SIZE_T>(bytes);
    }
  }
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                 &accounting, sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

// Ends everything in `job` and waits, for a while, until it is all gone.
void EndJob(HANDLE job) {
  TerminateJobObject(job, kEndedCode);
  std::int64_t until = MonotonicMs() + kJobEndMs;
  while (ActiveProcesses(job) != 0 && MonotonicMs() < until) Sleep(1);
}

// What one side used so far: its job's figures where it has one, and its
// program's own process's, whichever is larger.
struct Usage {
  std::int64_t cpuMs = 0;
  std::int64_t peakKiB = 0;
};

Usage SideUsage(HANDLE job, HANDLE process) {
  Usage usage;
  if (job != nullptr) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                  &accounting, sizeof accounting, nullptr)) {
      usage.cpuMs =
          MsOf(accounting.TotalUserTime) + MsOf(accounting.TotalKernelTime);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (QueryInformationJobObject(job, JobObjectExtendedLimitInformation,
                                  &limits, sizeof limits, nullptr)) {
      usage.peakKiB =
          static_cast<std::int64_t>(limits.PeakJobMemoryUsed / 1024);
    }
  }
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    std::int64_t own = MsOf(kernel) + MsOf(user);
    if (own > usage.cpuMs) usage.cpuMs = own;
  }
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    std::int64_t own =
        static_cast<std::int64_t>(memory.PeakPagefileUsage / 1024);
    if (own > usage.peakKiB) usage.peakKiB = own;
  }
  return usage;
}

// Whether the job's port told of a memory limit since it was last asked.
bool MemoryLimitReported(HANDLE port) {
  bool reported = false;
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  while (GetQueuedCompletionStatus(port, &message, &key, &detail, 0)) {
    if (message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT ||
        message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT) {
      reported = true;
    }
  }
  return reported;
}

// The text of a buffer the system fills, given room as it asks for more:
// `fill` returns the length written, or the room needed when it is more
// than it was given, or 0 for a failure.
template <typename Fill>
std::string GrowingText(Fill fill) {
  std::vector<char> room(MAX_PATH + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    DWORD length = fill(room.data(), static_cast<DWORD>(room.size()));
    if (length == 0) return std::string();
    if (length < room.size()) return std::string(room.data(), length);
    room.resize(length > room.size() ? length + 1 : room.size() * 2);
  }
  return std::string();
}

// The program part of this process's command line without its quotes;
// `rest` is where what follows it begins. Without quotes it is the whole
// line when that names a file: Windows gives a program started without a
// command line its path as it stands, blanks and all.
std::string ProgramPart(std::size_t* rest) {
  const char* start = GetCommandLineA();
  std::string line = start == nullptr ? std::string() : start;
  if (!line.empty() && line[0] == '"') {
    std::size_t close = line.find('"', 1);
    *rest = close == std::string::npos ? line.size() : close + 1;
    return line.substr(1, *rest - (close == std::string::npos ? 1 : 2));
  }
  std::size_t end = line.find_last_not_of(" \t");
  std::string whole = end == std::string::npos ? "" : line.substr(0, end + 1);
  if (IsFile(whole)) {
    *rest = line.size();
    return whole;
  }
  *rest = line.find_first_of(" \t");
  if (*rest == std::string::npos) *rest = line.size();
  return line.substr(0, *rest);
}

}  // namespace

std::int64_t MonotonicMs() { return MonotonicUs() / 1000; }

std::int64_t MonotonicUs() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // In two steps: the counter times a million could pass the integer's
  // range on a machine that has been up for long.
  std::int64_t seconds = now.QuadPart / frequency.QuadPart;
  std::int64_t rest = now.QuadPart % frequency.QuadPart;
  return seconds * 1000000 + rest * 1000000 / frequency.QuadPart;
}

std::string OwnPath(std::string* error) {
  // Windows XP fills the whole buffer, without its end, when the name is
  // longer; the length then equals the room given.
  std::vector<char> name(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, name.data(),
                                      static_cast<DWORD>(name.size()));
    if (length == 0) break;
    if (length < name.size()) return std::string(name.data(), length);
    if (name.size() > 65536) break;
    name.resize(name.size() * 2);
  }
  if (error != nullptr) *error = ErrorText(GetLastError());
  return std::string();
}

std::string StartedAs() {
  std::size_t rest = 0;
  return ProgramPart(&rest);
}

// The command line tells all a Windows program is started with.
void SaveArguments(int, char**) {}

bool StartedBare() {
  std::size_t rest = 0;
  ProgramPart(&rest);
  std::string line = GetCommandLineA();
  return line.find_first_not_of(" \t", rest) == std::string::npos;
}

std::int64_t ProcessId() { return GetCurrentProcessId(); }

std::string CurrentFolder() {
  std::string folder = GrowingText(
      [](char* room, DWORD size) { return GetCurrentDirectoryA(size, room); });
  return folder.empty() ? "." : folder;
}

std::string AbsolutePath(const std::string& path) {
  std::string full = GrowingText([&path](char* room, DWORD size) {
    return GetFullPathNameA(path.c_str(), size, room, nullptr);
  });
  return full.empty() ? path : full;
}

std::string ProgramFileName(const std::string& name) { return name + ".exe"; }

char PathSeparator() { return '\\'; }

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string Variable(const char* name) {
  return GrowingText([name](char* room, DWORD size) {
    return GetEnvironmentVariableA(name, room, size);
  });
}

bool MakeRunFolder(std::string* folder, std::string* error) {
  std::string base = GrowingText(
      [](char* room, DWORD size) { return GetTempPathA(size, room); });
  if (base.empty()) {
    *error = "no folder for temporary files: " + ErrorText(GetLastError());
    return false;
  }
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  // Not the process id alone: Wine hands the same ids out again, and a
  // folder that a killed run left must not stand in the way. Each attempt
  // takes a new name from the clocks, the ids and the attempt.
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    std::uint64_t mixed = static_cast<std::uint64_t>(counter.QuadPart);
    mixed ^= (static_cast<std::uint64_t>(now.dwHighDateTime) << 32 |
              now.dwLowDateTime) *
             0x9E3779B97F4A7C15ull;
    mixed ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 40;
    mixed ^= static_cast<std::uint64_t>(GetCurrentThreadId()) << 20;
    mixed += static_cast<std::uint64_t>(attempt) * 0xBF58476D1CE4E5B9ull;
    // The bits spread over the whole name (splitmix64's finish).
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    std::string name = base + "mirb-judge-";
    for (int shift = 60; shift >= 0; shift -= 4) {
      name += kDigits[(mixed >> shift) & 0xF];
    }
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      *folder = name;
      return true;
    }
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      *error = base + ": " + ErrorText(code);
      return false;
    }
  }
  *error = base + ": " + ErrorText(ERROR_ALREADY_EXISTS);
  return false;
}

namespace {

// Everything below `folder`, folders inside it too, and then the folder;
// read-only files as well, which a program of the run may have made.
bool RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE files = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (files != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      }
      // A link to a folder is removed as a link, never followed.
      bool tree = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                  (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (tree) {
        RemoveTree(path);
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryA(path.c_str());
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(files, &entry));
    FindClose(files);
  }
  return RemoveDirectoryA(folder.c_str()) != 0;
}

}  // namespace

void RemoveRunFolder(const std::string& folder) {
  // A process that is still going away may hold a file a moment longer.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (RemoveTree(folder) || !Exists(folder)) return;
    Sleep(10);
  }
}

std::vector<int> PrepareJudge() {
  // Inherited by every process of the run: a crash or a missing disk ends
  // the program instead of holding the run with a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  InterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return std::vector<int>();
}

// Jobs keep the sides apart here.
void MakeGroups(std::string* contestant, std::string* jury) {
  contestant->clear();
  jury->clear();
}

void RemoveGroups(const std::vector<std::string>&) {}

RunnerOutcome RunRunner(const RunnerLaunch& launch) {
  RunnerOutcome outcome;
  HANDLE job = MakeJob(0);
  if (job == nullptr) {
    outcome.startError = "cannot make a job: " + ErrorText(GetLastError());
    return outcome;
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE output =
      CreateFileA(launch.outputFile.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    outcome.startError = launch.outputFile + ": " + ErrorText(GetLastError());
    CloseHandle(job);
    return outcome;
  }
  HANDLE input =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) input = nullptr;
  HANDLE error = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  // The caller's own handles stay out of the run: a program of it could
  // otherwise write into what the caller reads as mirb-judge's result.
  // The runner's standard error is the copy made above.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE own = GetStdHandle(which);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) {
      SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  std::string line = CommandLine(launch.runner, launch.parameters);
  SetEnvironmentVariableA(kRunVariable, launch.runFolder.c_str());

  PROCESS_INFORMATION runner = {};
  DWORD flags = CREATE_SUSPENDED | WindowFlag();
  outcome.startedAtMs = MonotonicMs();
  // Held until it is in the job, so that nothing it starts is outside it.
  // A job of mirb-judge's own caller that does not nest ours is left.
  for (int attempt = 0; attempt < 2 && !outcome.started; ++attempt) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    DWORD creation = flags | (attempt == 0 ? 0 : CREATE_BREAKAWAY_FROM_JOB);
    if (!CreateProcessA(launch.runner.c_str(), text.data(), nullptr, nullptr,
                        TRUE, creation, nullptr, nullptr, &startup, &runner)) {
      DWORD code = GetLastError();
      outcome.startError =
          attempt == 0
              ? ErrorText(code)
              : "it cannot leave the job it was started in: " + ErrorText(code);
      break;
    }
    if (AssignProcessToJobObject(job, runner.hProcess)) {
      outcome.started = true;
      break;
    }
    DWORD code = GetLastError();
    TerminateProcess(runner.hProcess, kEndedCode);
    WaitForSingleObject(runner.hProcess, INFINITE);
    CloseHandle(runner.hThread);
    CloseHandle(runner.hProcess);
    runner = PROCESS_INFORMATION();
    outcome.startError = "cannot put it into a job: " + ErrorText(code);
  }
  SetEnvironmentVariableA(kRunVariable, nullptr);
  CloseIfOpen(&output);
  CloseIfOpen(&input);
  CloseIfOpen(&error);
  if (!outcome.started) {
    CloseHandle(job);
    return outcome;
  }
  outcome.startError.clear();
  ResumeThread(runner.hThread);
  CloseHandle(runner.hThread);

  std::int64_t deadline = outcome.startedAtMs + launch.wallLimitMs;
  std::int64_t stopAt = -1;  // when the guards were asked to stop
  bool runnerLeft = false;
  while (!runnerLeft) {
    std::int64_t now = MonotonicMs();
    if (stopAt < 0 && now >= deadline) outcome.wallLimitHit = true;
    if (stopAt < 0 && Interrupted != 0) outcome.interruptedBy = Interrupted;
    if (stopAt < 0 && (outcome.wallLimitHit || outcome.interruptedBy != 0)) {
      stopAt = now;
      outcome.wallMs = now - outcome.startedAtMs;
      outcome.stoppedAtUs = MonotonicUs();
      HANDLE stop = CreateFileA((launch.runFolder + "\\" + kStopFile).c_str(),
                                GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      CloseIfOpen(&stop);
    }
    if (stopAt >= 0 && now >= stopAt + kReportGraceMs) break;
    std::int64_t until = stopAt >= 0 ? stopAt + kReportGraceMs : deadline;
    std::int64_t wait = until - now;
    if (wait > 1000) wait = 1000;
    if (wait < 1) wait = 1;
    HANDLE waited[2] = {runner.hProcess, InterruptEvent};
    DWORD count = InterruptEvent != nullptr && stopAt < 0 ? 2 : 1;
    DWORD woken =
        WaitForMultipleObjects(count, waited, FALSE, static_cast<DWORD>(wait));
    if (woken == WAIT_OBJECT_0) {
      runnerLeft = true;
      DWORD code = 0;
      GetExitCodeProcess(runner.hProcess, &code);
      outcome.ended = stopAt < 0;
      outcome.code = code;
      outcome.wallMs = MonotonicMs() - outcome.startedAtMs;
      // A Ctrl-C reaches every process of the console at once: the
      // runner may be gone before the handler has told of it.
      if (code == STATUS_CONTROL_C_EXIT && InterruptEvent != nullptr) {
        WaitForSingleObject(InterruptEvent, 200);
      }
      if (outcome.interruptedBy == 0) outcome.interruptedBy = Interrupted;
    }
  }
  if (!runnerLeft && outcome.wallMs == 0) {
    outcome.wallMs = MonotonicMs() - outcome.startedAtMs;
  }

  // Nothing of the run outlives it, whether it ended by itself or not.
  EndJob(job);
  CloseHandle(runner.hProcess);
  CloseHandle(job);
  return outcome;
}

SideReport RunSide(const SideSetup& setup) {
  SideReport report;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE error = nullptr;
  HANDLE ownError = GetStdHandle(STD_ERROR_HANDLE);
  if (!setup.errorFile.empty()) {
    error = CreateFileA(setup.errorFile.c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (error == INVALID_HANDLE_VALUE) error = nullptr;
    // Its standard error is that file only.
    if (ownError != nullptr && ownError != INVALID_HANDLE_VALUE) {
      SetHandleInformation(ownError, HANDLE_FLAG_INHERIT, 0);
    }
  } else {
    error = ownError == INVALID_HANDLE_VALUE ? nullptr : ownError;
  }
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input == INVALID_HANDLE_VALUE ? nullptr : input;
  startup.hStdOutput = output == INVALID_HANDLE_VALUE ? nullptr : output;
  startup.hStdError = error;
  std::string line = CommandLine(setup.program, setup.arguments);
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  SetEnvironmentVariableA(kRunVariable, nullptr);
  const char* directory =
      setup.directory.empty() ? nullptr : setup.directory.c_str();

  PROCESS_INFORMATION program = {};
  BOOL created = FALSE;
  // As the runner does: Windows refuses such a path to a program that is
  // not long-path aware, but Wine crashes on it.
  if (setup.program.size() >= MAX_PATH || setup.directory.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
  } else {
    created = CreateProcessA(setup.program.c_str(), text.data(), nullptr,
                             nullptr, TRUE, CREATE_SUSPENDED | WindowFlag(),
                             nullptr, directory, &startup, &program);
  }
  DWORD createError = created ? 0 : GetLastError();
  if (!setup.errorFile.empty()) CloseIfOpen(&error);
  // The guard keeps no end of the run's pipes: the program's ends alone
  // decide when the other side sees the end of its input.
  CloseIfOpen(&input);
  if (output != input) CloseIfOpen(&output);
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  if (!created) {
    report.startError = ErrorText(createError);
    report.endedAtUs = MonotonicUs();
    return report;
  }

  HANDLE job = MakeJob(setup.memoryLimitKiB);
  HANDLE port = nullptr;
  if (job != nullptr && setup.memoryLimitKiB > 0) {
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
    if (port != nullptr && !SetInformationJobObject(
                               job, JobObjectAssociateCompletionPortInformation,
                               &association, sizeof association)) {
      CloseIfOpen(&port);
    }
  }
  if (job != nullptr && !AssignProcessToJobObject(job, program.hProcess)) {
    // A job inside a job needs Windows 8: before it, the program's own
    // process is all that is measured.
    CloseIfOpen(&port);
    CloseIfOpen(&job);
  }
  if (ResumeThread(program.hThread) == static_cast<DWORD>(-1)) {
    report.startError = ErrorText(GetLastError());
    TerminateProcess(program.hProcess, kEndedCode);
    CloseHandle(program.hThread);
    CloseHandle(program.hProcess);
    CloseIfOpen(&port);
    CloseIfOpen(&job);
    report.endedAtUs = MonotonicUs();
    return report;
  }
  CloseHandle(program.hThread);
  report.started = true;

  auto endSide = [&] {
    if (job != nullptr) TerminateJobObject(job, kEndedCode);
    TerminateProcess(program.hProcess, kEndedCode);
  };
  Usage usage;
  auto measure = [&] {
    Usage now = SideUsage(job, program.hProcess);
    if (now.cpuMs > usage.cpuMs) usage.cpuMs = now.cpuMs;
    if (now.peakKiB > usage.peakKiB) usage.peakKiB = now.peakKiB;
  };
  for (int round = 0;; ++round) {
    if (WaitForSingleObject(program.hProcess, kPollMs) == WAIT_OBJECT_0) {
      report.endedAtUs = MonotonicUs();
      break;
    }
    if (!setup.stopFile.empty() && !report.endedByRun &&
        round % kStopFileRounds == 0 && Exists(setup.stopFile)) {
      report.endedByRun = true;
      endSide();
    }
    measure();
    bool limited = report.cpuLimitHit || report.endedByRun;
    if (setup.cpuLimitMs > 0 && usage.cpuMs > setup.cpuLimitMs && !limited) {
      report.cpuLimitHit = true;
      endSide();
    }
    limited = report.cpuLimitHit || report.memoryLimitHit || report.endedByRun;
    if (setup.memoryLimitKiB > 0 && !limited &&
        ((port != nullptr && MemoryLimitReported(port)) ||
         usage.peakKiB > setup.memoryLimitKiB)) {
      report.memoryLimitHit = true;
      endSide();
    }
  }

  DWORD code = 0;
  GetExitCodeProcess(program.hProcess, &code);
  report.code = code;
  report.end = code >= kExceptionCodes ? End::Exception : End::Exit;
  measure();
  // A refusal the job told of after the last look still counts.
  if (port != nullptr && setup.memoryLimitKiB > 0 &&
      MemoryLimitReported(port) && !report.cpuLimitHit && !report.endedByRun) {
    report.memoryLimitHit = true;
  }
  // What the program left of its side goes with it.
  if (job != nullptr) EndJob(job);
  report.cpuMs = usage.cpuMs;
  report.memoryKiB = usage.peakKiB;
  CloseHandle(program.hProcess);
  CloseIfOpen(&port);
  CloseIfOpen(&job);
  return report;
}

void EndBySignal(int) {
  // What a console program ended by Ctrl-C ends with.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::string LastErrorText() { return ErrorText(GetLastError()); }

bool WriteOutput(const std::string& text) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t left = text.size() - done;
    DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(output, text.data() + done, chunk, &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

void WriteError(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace jsys

// The threads runtime of this toolchain, which every C++ program that can
// throw takes in, imports GetTickCount64 (Windows Vista) for its timed
// waits: Windows XP would refuse to start mirb-judge for that one import.
// Its import slot is filled here instead, with the same count from a clock
// XP has; the linker then takes nothing from the system's import library.
namespace {

ULONGLONG WINAPI TickCount64() {
  return static_cast<ULONGLONG>(jsys::MonotonicMs());
}

}  // namespace

#ifdef _WIN64
extern "C" void* TickCount64Slot asm("__imp_GetTickCount64");
#else
extern "C" void* TickCount64Slot asm("__imp__GetTickCount64@0");
#endif
void* TickCount64Slot = reinterpret_cast<void*>(&TickCount64);
