#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <tlhelp32.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace harness {

namespace {

HANDLE OpenInheritable(const std::string& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string TemporaryName(const char* prefix) {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  GetTempFileNameA(folder, prefix, 0, name);
  return name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void DrainPipe(HANDLE pipe, std::string* text) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) &&
         available != 0) {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) break;
    text->append(buffer, got);
  }
}

// Its peak memory so far; some systems forget it once the process ends.
void SamplePeak(HANDLE process, long* peakKiB) {
  PROCESS_MEMORY_COUNTERS memory = {};
  if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    long peak = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    if (peak > *peakKiB) *peakKiB = peak;
  }
}

// A job that ends everything in it when its last handle is closed.
HANDLE NewKillingJob() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                          sizeof limits);
  return job;
}

// How the harness starts a program unless a test asks otherwise: no flag
// of its own, its handles named.
const Caller kPlainCaller = {0, true};

// Starts `program` with `parameters`, each one quoted item, as `caller`
// starts it, with the given standard handles when the caller names them,
// inside `job` from its first instruction (created suspended, assigned,
// then resumed). False when it could not be created, with the system's
// last error left as the creation left it.
bool StartInJob(const std::string& program,
                const std::vector<std::string>& parameters, HANDLE input,
                HANDLE output, HANDLE error, HANDLE job, const Caller& caller,
                PROCESS_INFORMATION* process) {
  std::string line = "\"" + program + "\"";
  for (const std::string& parameter : parameters) {
    line += " \"" + parameter + "\"";
  }
  std::vector<char> mutableLine(line.begin(), line.end());
  mutableLine.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (caller.namesHandles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  *process = {};
  if (!CreateProcessA(program.c_str(), mutableLine.data(), nullptr, nullptr,
                      TRUE, CREATE_SUSPENDED | caller.creationFlags, nullptr,
                      nullptr, &startup, process)) {
    return false;
  }
  AssignProcessToJobObject(job, process->hProcess);
  ResumeThread(process->hThread);
  CloseHandle(process->hThread);
  return true;
}

}  // namespace

std::string ProgramFolder() {
  char name[MAX_PATH * 4];
  DWORD size = GetModuleFileNameA(nullptr, name, sizeof name);
  std::string path(name, size);
  // CTest names the program with forward slashes. Should the system keep
  // them in this name, the runner, which takes only a backslash for a
  // separator, must still be handed a path it can cut, and the folder must
  // still match the names the system gives for running programs.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path.substr(0, path.find_last_of('\\') + 1);
}

std::string ProgramSuffix() { return ".exe"; }

bool UnderWine() {
  // Wine's own ntdll exports its version; that of Windows has no such entry.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SystemReport(unsigned code) {
  char* text = nullptr;
  DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                  FORMAT_MESSAGE_FROM_SYSTEM |
                                  FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, LANG_USER_DEFAULT,
                              reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string report =
      size != 0 ? std::string(text, size) + "\r\n" : "Cannot get error\r\n";
  if (text != nullptr) LocalFree(text);
  return report;
}

unsigned MissingProgramCode() { return ERROR_FILE_NOT_FOUND; }
unsigned InvalidProgramCode() { return ERROR_BAD_EXE_FORMAT; }

void WriteTextFile(const std::string& path, const std::string& text, bool) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadTextFile(const std::string& path) { return ReadAll(path); }

void SetVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool ProgramRuns(unsigned long id, const std::string& path) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(id));
  if (process == nullptr) return false;
  DWORD code = 0;
  bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  char name[MAX_PATH * 4];
  DWORD size = sizeof name;
  if (runs && QueryFullProcessImageNameA(process, 0, name, &size)) {
    runs = lstrcmpiA(name, path.c_str()) == 0;
  }
  CloseHandle(process);
  return runs;
}

int LeftoverProcesses() {
  std::string folder = ProgramFolder();
  for (char& c : folder) c = static_cast<char>(tolower(c));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more;
       more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 entry.th32ProcessID);
    if (process == nullptr) continue;
    char name[MAX_PATH * 4];
    DWORD size = sizeof name;
    if (QueryFullProcessImageNameA(process, 0, name, &size)) {
      std::string path(name, size);
      for (char& c : path) c = static_cast<char>(tolower(c));
      DWORD code = 0;
      if (path.compare(0, folder.size(), folder) == 0 &&
          GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) {
        ++count;
      }
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return count;
}

Outcome Run(const std::vector<std::string>& parameters, Output output,
            int timeLimitSeconds) {
  return RunProgram(ProgramFolder() + "mirb.exe", parameters, output,
                    timeLimitSeconds);
}

namespace {

Outcome RunOnce(const std::string& runner,
                const std::vector<std::string>& parameters, Output output,
                int timeLimitSeconds, int killAfterMilliseconds,
                int lingerMilliseconds, const std::function<void()>& examine,
                const Caller& caller) {
  std::string outName = TemporaryName("out");
  std::string errName = TemporaryName("err");
  HANDLE input = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE err = OpenInheritable(errName, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE out = nullptr;
  HANDLE pipeRead = nullptr;
  if (output == Output::File) {
    out = OpenInheritable(outName, GENERIC_WRITE, CREATE_ALWAYS);
  } else if (output == Output::Pipe || output == Output::ClosedPipe) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    CreatePipe(&pipeRead, &out, &inherit, 0);
    SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);
    if (output == Output::ClosedPipe) {
      CloseHandle(pipeRead);
      pipeRead = nullptr;
    }
  }

  PROCESS_INFORMATION process = {};
  // A job lets a runner that overstays be ended together with its children.
  HANDLE job = NewKillingJob();

  Outcome outcome = {false, -1, "", "", 0, 0, 0, 0};
  auto start = std::chrono::steady_clock::now();
  if (!StartInJob(runner, parameters, input, out, err, job, caller, &process)) {
    outcome.err = "harness: cannot start the runner, error " +
                  std::to_string(GetLastError()) + "\n";
  } else {
    // The harness's copies of the runner's handles would hold its output
    // pipe open.
    if (out != nullptr) CloseHandle(out);
    out = nullptr;
    DWORD limit = static_cast<DWORD>(timeLimitSeconds) * 1000;
    DWORD waited = 0;
    for (;;) {
      if (pipeRead != nullptr) DrainPipe(pipeRead, &outcome.out);
      SamplePeak(process.hProcess, &outcome.peakKiB);
      DWORD status = WaitForSingleObject(process.hProcess, 10);
      if (status == WAIT_OBJECT_0) {
        outcome.ended = true;
        break;
      }
      waited += 10;
      if (killAfterMilliseconds != 0 &&
          waited >= static_cast<DWORD>(killAfterMilliseconds)) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        Sleep(static_cast<DWORD>(lingerMilliseconds));
        break;
      }
      if (waited >= limit) break;
    }
    if (!outcome.ended && killAfterMilliseconds == 0) {
      TerminateJobObject(job, 99);
      TerminateProcess(process.hProcess, 99);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user)) {
      auto seconds = [](const FILETIME& time) {
        return (static_cast<double>(time.dwHighDateTime) * 4294967296.0 +
                time.dwLowDateTime) /
               1e7;
      };
      outcome.cpuSeconds = seconds(kernel) + seconds(user);
    }
    SamplePeak(process.hProcess, &outcome.peakKiB);
    outcome.exitCode = static_cast<int>(code);
    if (pipeRead != nullptr) DrainPipe(pipeRead, &outcome.out);
    CloseHandle(process.hProcess);
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (out != nullptr) CloseHandle(out);
  if (pipeRead != nullptr) CloseHandle(pipeRead);
  CloseHandle(input);
  CloseHandle(err);
  if (output == Output::File) outcome.out = ReadAll(outName);
  outcome.err += ReadAll(errName);
  if (examine) examine();
  // Ends whatever of the run is still going.
  TerminateJobObject(job, 99);
  CloseHandle(job);
  DeleteFileA(outName.c_str());
  DeleteFileA(errName.c_str());
  return outcome;
}

Outcome RunWithRetries(const std::string& runner,
                       const std::vector<std::string>& parameters,
                       Output output, int timeLimitSeconds,
                       int killAfterMilliseconds, int lingerMilliseconds,
                       const std::function<void()>& examine,
                       const Caller& caller = kPlainCaller) {
  // Wine now and then refuses to create a process with an internal error
  // (about one creation in a few thousand, seen in long soaks), whether the
  // harness or the runner asked. Such a run says nothing about the runner,
  // so under Wine it is made again, at most twice, and the retry is
  // counted. On Windows the same refusal would be a fault of the run, and
  // is left to fail the test.
  const bool retryRefusals = UnderWine();
  const std::string refusal = SystemReport(ERROR_INTERNAL_ERROR);
  const std::string harnessRefusal =
      "harness: cannot start the runner, error " +
      std::to_string(ERROR_INTERNAL_ERROR) + "\n";
  Outcome outcome;
  for (int attempt = 0;; ++attempt) {
    outcome =
        RunOnce(runner, parameters, output, timeLimitSeconds,
                killAfterMilliseconds, lingerMilliseconds, examine, caller);
    outcome.retries = attempt;
    bool refused =
        outcome.err == harnessRefusal ||
        (outcome.out.find("Cannot start EXE [") != std::string::npos &&
         outcome.out.find("]\r\n" + refusal) != std::string::npos);
    if (!retryRefusals || !refused || attempt == 2) break;
    std::fprintf(stderr,
                 "harness: the system refused a process creation "
                 "(error %lu); running again\n",
                 static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
  }
  return outcome;
}

}  // namespace

Outcome RunProgram(const std::string& runner,
                   const std::vector<std::string>& parameters, Output output,
                   int timeLimitSeconds, int killAfterMilliseconds,
                   int lingerMilliseconds) {
  return RunWithRetries(runner, parameters, output, timeLimitSeconds,
                        killAfterMilliseconds, lingerMilliseconds, nullptr);
}

Outcome RunAndExamine(const std::string& program,
                      const std::vector<std::string>& parameters, Output output,
                      int timeLimitSeconds,
                      const std::function<void()>& examine,
                      int interruptAfterMilliseconds) {
  return RunWithRetries(program, parameters, output, timeLimitSeconds,
                        interruptAfterMilliseconds, 0, examine);
}

Outcome RunAsCaller(const std::string& program,
                    const std::vector<std::string>& parameters,
                    const Caller& caller, int timeLimitSeconds) {
  return RunWithRetries(program, parameters, Output::File, timeLimitSeconds, 0,
                        0, nullptr, caller);
}

EndOfOutput ReadToEndOfOutput(const std::vector<std::string>& parameters,
                              bool errorIsOutput, int killAfterMilliseconds,
                              int timeLimitSeconds) {
  std::string runner = ProgramFolder() + "mirb.exe";
  EndOfOutput result = {false, 0, 0, ""};
  // Both pipes as a judge makes them: inheritable, with the judge's own
  // ends taken out of what the runner inherits.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE inRead = nullptr;
  HANDLE inWrite = nullptr;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&inRead, &inWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  std::string errName = TemporaryName("err");
  HANDLE err = errorIsOutput
                   ? outWrite
                   : OpenInheritable(errName, GENERIC_WRITE, CREATE_ALWAYS);

  PROCESS_INFORMATION process = {};
  HANDLE job = NewKillingJob();
  auto start = std::chrono::steady_clock::now();
  auto since = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
  };
  if (StartInJob(runner, parameters, inRead, outWrite, err, job, kPlainCaller,
                 &process)) {
    // Only the runner, and what it passes on, may hold these now.
    CloseHandle(outWrite);
    outWrite = nullptr;
    CloseHandle(inRead);
    inRead = nullptr;
    bool gone = false;
    while (since() < timeLimitSeconds) {
      DWORD available = 0;
      if (!PeekNamedPipe(outRead, nullptr, 0, nullptr, &available, nullptr)) {
        if (!result.endOfFile) result.endOfFileAt = since();
        result.endOfFile = true;
      } else if (available != 0) {
        char buffer[4096];
        DWORD got = 0;
        if (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr)) {
          result.out.append(buffer, got);
        }
      }
      if (!gone && killAfterMilliseconds != 0 &&
          since() * 1000 >= killAfterMilliseconds) {
        TerminateProcess(process.hProcess, 99);
      }
      if (!gone && WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
        gone = true;
        result.runnerGone = since();
      }
      if (result.endOfFile && gone) break;
      if (available == 0) Sleep(5);
    }
    CloseHandle(process.hProcess);
  }
  TerminateJobObject(job, 99);
  CloseHandle(job);
  if (outWrite != nullptr) CloseHandle(outWrite);
  if (inRead != nullptr) CloseHandle(inRead);
  if (!errorIsOutput) CloseHandle(err);
  CloseHandle(outRead);
  CloseHandle(inWrite);
  DeleteFileA(errName.c_str());
  return result;
}

}  // namespace harness
