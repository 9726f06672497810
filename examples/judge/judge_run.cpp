// A judge's side of one run, written as a judge would write it around the
// runner: it starts the mirb that lies beside this program with a
// contestant and a jury, gives the run LIMIT_MS milliseconds, and then ends
// all of it, the runner, both programs and anything they started.
//
//   judge_run LIMIT_MS CONTESTANT JURY
//
// It prints one line on its standard output, "ended after N ms" (the run
// ended by itself; exit code 0) or "stopped after N ms" (the limit came
// first; exit code 2). A failure of its own gives exit code 1 and a line
// on standard error saying what failed. The runner's standard handles are
// judge_run's own.
//
// Killing only the runner would leave its two children running, so the
// run is kept where it can be ended as a whole: in a job object on
// Windows, in a process group of its own elsewhere.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEnded = 0;
constexpr int kFailed = 1;
constexpr int kStopped = 2;
constexpr long long kMaxLimit = 2147483647;

#ifdef _WIN32
const char kRunnerName[] = "mirb.exe";
const char kSeparators[] = "\\/";
#else
const char kRunnerName[] = "mirb";
const char kSeparators[] = "/";
#endif

// How the run went: ended by itself, stopped at the limit, or a failure of
// judge_run's own (then `failure` says what).
struct Result {
  int code;
  long long milliseconds;
  std::string failure;
};

Result Failure(const std::string& what) { return {kFailed, 0, what}; }

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// Only plain decimal digits: a limit such as "1e3" or "700ms" is more
// likely a mistake than what the judge meant.
bool ReadLimit(const char* text, long long* limit) {
  long long value = 0;
  if (*text == 0) return false;
  for (const char* at = text; *at != 0; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + (*at - '0');
    if (value > kMaxLimit) return false;
  }
  *limit = value;
  return value >= 1;
}

std::string FolderOf(const std::string& path) {
  std::size_t end = path.find_last_of(kSeparators);
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

#ifdef _WIN32

std::string SystemError(DWORD code) {
  char* text = nullptr;
  DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = size != 0 ? std::string(text, size) : "no text";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' ||
          message.back() == ' ')) {
    message.pop_back();
  }
  return "error " + std::to_string(code) + ": " + message;
}

// Asked again with more room for as long as the system fills the room it
// was given, since a cut name would point at the wrong folder.
bool OwnPath(const char*, std::string* path, std::string* failure) {
  for (DWORD room = 260;; room *= 2) {
    std::vector<char> name(room);
    DWORD length = GetModuleFileNameA(nullptr, name.data(), room);
    if (length == 0) {
      *failure = "GetModuleFileNameA failed, " + SystemError(GetLastError());
      return false;
    }
    if (length < room) {
      path->assign(name.data(), length);
      return true;
    }
    if (room >= (1u << 20)) {
      *failure = "judge_run's own file name is too long";
      return false;
    }
  }
}

// The runner reads a double-quoted item as one, whatever blanks it holds,
// and knows no escape: every item goes in double quotes as it stands.
std::string CommandLine(const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& item : items) {
    if (!line.empty()) line += ' ';
    line += '"' + item + '"';
  }
  return line;
}

// Created suspended, so that the runner starts nothing before it is in the
// job: a child started earlier would be outside it.
bool CreateRunner(const std::string& runner, const std::string& line,
                  DWORD flags, PROCESS_INFORMATION* process) {
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // Inheritance on and no handles in the start-up record: the runner gets
  // judge_run's own standard handles.
  return CreateProcessA(runner.c_str(), text.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | flags, nullptr, nullptr, &startup,
                        process) != 0;
}

void Discard(PROCESS_INFORMATION* process) {
  TerminateProcess(process->hProcess, kFailed);
  WaitForSingleObject(process->hProcess, INFINITE);
  CloseHandle(process->hThread);
  CloseHandle(process->hProcess);
}

// Ends every process still in the job and waits until the job is empty, so
// that nothing of the run is left when judge_run returns. Termination by
// itself only begins the end of a process.
std::string EndJob(HANDLE job) {
  if (!TerminateJobObject(job, kStopped)) {
    return "TerminateJobObject failed, " + SystemError(GetLastError());
  }
  auto start = Clock::now();
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                   &accounting, sizeof accounting, nullptr)) {
      return "QueryInformationJobObject failed, " + SystemError(GetLastError());
    }
    if (accounting.ActiveProcesses == 0) return "";
    if (MillisecondsSince(start) > 5000) {
      return "the run's processes did not end within 5 s of "
             "TerminateJobObject";
    }
    Sleep(1);
  }
}

Result Run(const std::string& runner, const std::vector<std::string>& items,
           long long limit) {
  // Closing the last handle to the job ends what is in it: if judge_run is
  // itself killed, the run goes with it.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) {
    return Failure("CreateJobObjectA failed, " + SystemError(GetLastError()));
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    Result result = Failure("SetInformationJobObject failed, " +
                            SystemError(GetLastError()));
    CloseHandle(job);
    return result;
  }

  const std::string line = CommandLine(items);
  auto start = Clock::now();
  PROCESS_INFORMATION process = {};
  if (!CreateRunner(runner, line, 0, &process)) {
    Result result =
        Failure("cannot start " + runner + ", " + SystemError(GetLastError()));
    CloseHandle(job);
    return result;
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    // judge_run may itself run in a job, and before Windows 8 a process can
    // be in one job only: then the runner must break away from that one,
    // which its owner may allow.
    DWORD nested = GetLastError();
    Discard(&process);
    if (!CreateRunner(runner, line, CREATE_BREAKAWAY_FROM_JOB, &process)) {
      Result result = Failure(
          "cannot put the runner into a job (AssignProcessToJobObject, " +
          SystemError(nested) +
          ") nor start it outside judge_run's own job "
          "(CreateProcessA with CREATE_BREAKAWAY_FROM_JOB, " +
          SystemError(GetLastError()) + ")");
      CloseHandle(job);
      return result;
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
      Result result = Failure(
          "cannot put the runner into a job (AssignProcessToJobObject, " +
          SystemError(GetLastError()) + ")");
      Discard(&process);
      CloseHandle(job);
      return result;
    }
  }
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    Result result =
        Failure("ResumeThread failed, " + SystemError(GetLastError()));
    Discard(&process);
    CloseHandle(job);
    return result;
  }
  CloseHandle(process.hThread);

  Result result = {kEnded, 0, ""};
  for (;;) {
    long long left = limit - MillisecondsSince(start);
    if (left <= 0) {
      result.code = kStopped;
      break;
    }
    DWORD waited =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(left));
    if (waited == WAIT_OBJECT_0) break;
    if (waited == WAIT_FAILED) {
      result =
          Failure("WaitForSingleObject failed, " + SystemError(GetLastError()));
      break;
    }
  }
  result.milliseconds = MillisecondsSince(start);

  // Also after an end by itself: what the runner's children started may
  // still go on, and a judge wants nothing of the run left.
  std::string failure = EndJob(job);
  if (!failure.empty()) {
    // The runner, at least, is judge_run's to end.
    TerminateProcess(process.hProcess, kStopped);
    if (result.code != kFailed) result = Failure(failure);
  }
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hProcess);
  CloseHandle(job);
  return result;
}

#else

std::string SystemError(int code) {
  return "error " + std::to_string(code) + ": " + std::strerror(code);
}

// Where the system does not tell a program its own file, the name it was
// started by: a path as it stands, or else the first match on PATH.
bool OwnPath(const char* started, std::string* path, std::string* failure) {
  for (std::size_t room = 256; room <= (1u << 20); room *= 2) {
    std::vector<char> name(room);
    ssize_t length = readlink("/proc/self/exe", name.data(), room);
    if (length < 0) break;
    if (static_cast<std::size_t>(length) < room) {
      path->assign(name.data(), static_cast<std::size_t>(length));
      return true;
    }
  }
  if (std::strchr(started, '/') != nullptr) {
    *path = started;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string folders = search != nullptr ? search : "";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(at, end - at);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + started;
    if (access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
    at = end + 1;
  }
  *failure = "cannot find judge_run's own folder";
  return false;
}

// The runner's end, and the signals that ask judge_run to end. All are
// blocked and taken with sigtimedwait, so judge_run installs no handler
// and its caller's dispositions stay as they were.
sigset_t Awaited() {
  sigset_t awaited;
  sigemptyset(&awaited);
  for (int number : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&awaited, number);
  }
  return awaited;
}

bool RunnerEnded(pid_t runner) {
  // Not reaped yet: while it is a zombie its process id, and so the id of
  // its group, cannot be given to anyone else.
  siginfo_t info = {};
  if (waitid(P_PID, static_cast<id_t>(runner), &info,
             WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == runner;
}

// Ends the whole group, then reaps the runner, which leads the group: the
// group's id stays the runner's until then, so no other group is hit.
void EndGroup(pid_t runner) {
  kill(-runner, SIGKILL);
  int status = 0;
  while (waitpid(runner, &status, 0) < 0 && errno == EINTR) {
  }
}

Result Run(const std::string& runner, const std::vector<std::string>& items,
           long long limit, int* interruption) {
  // A caller may hand down SIGCHLD ignored, and then the system reaps the
  // runner unseen and never says it ended.
  signal(SIGCHLD, SIG_DFL);
  const sigset_t awaited = Awaited();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &awaited, &before);

  // A group of its own, with the runner as its leader, so that one signal
  // reaches the runner, both programs and whatever they start. The runner
  // gets default dispositions and an empty mask whatever judge_run has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP |
                                            POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(runner.c_str()));
  for (const std::string& item : items) {
    argv.push_back(const_cast<char*>(item.c_str()));
  }
  argv.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = -1;
  int error = posix_spawn(&pid, runner.c_str(), nullptr, &attributes,
                          argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return Failure("cannot start " + runner + ", " + SystemError(error));
  }
  // Also from this side, as shells do, in case the system's posix_spawn
  // returns before the child has made its group. Refused once the runner
  // has started its program, which by then has made its group already.
  setpgid(pid, pid);

  Result result = {kEnded, 0, ""};
  for (;;) {
    if (RunnerEnded(pid)) break;
    long long left = limit - MillisecondsSince(start);
    if (left <= 0) {
      result.code = kStopped;
      break;
    }
    timespec wait = {static_cast<time_t>(left / 1000),
                     static_cast<long>(left % 1000) * 1000000L};
    int caught = sigtimedwait(&awaited, nullptr, &wait);
    if (caught < 0 && errno != EAGAIN && errno != EINTR) {
      result = Failure("sigtimedwait failed, " + SystemError(errno));
      break;
    }
    // The runner's group is not the terminal's foreground group, so a
    // Ctrl-C or a hang-up reaches judge_run alone: it ends the run first.
    if (caught > 0 && caught != SIGCHLD) {
      *interruption = caught;
      break;
    }
  }
  result.milliseconds = MillisecondsSince(start);

  // Also after an end by itself: what the runner's children started may
  // still go on, and a judge wants nothing of the run left.
  EndGroup(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return result;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "judge_run: usage: judge_run LIMIT_MS CONTESTANT JURY\n");
    return kFailed;
  }
  long long limit = 0;
  if (!ReadLimit(argv[1], &limit)) {
    std::fprintf(stderr,
                 "judge_run: LIMIT_MS must be a whole number of milliseconds "
                 "from 1 to %lld, not \"%s\"\n",
                 kMaxLimit, argv[1]);
    return kFailed;
  }
  // The runner has no way to take a double quote inside a parameter; it
  // would start some other program than the one named.
  for (int index = 2; index < argc; ++index) {
    if (std::strchr(argv[index], '"') != nullptr) {
      std::fprintf(stderr,
                   "judge_run: a parameter cannot hold a double quote: %s\n",
                   argv[index]);
      return kFailed;
    }
  }
  std::string self;
  std::string failure;
  if (!OwnPath(argv[0], &self, &failure)) {
    std::fprintf(stderr, "judge_run: %s\n", failure.c_str());
    return kFailed;
  }
  const std::string runner = FolderOf(self) + kRunnerName;

#ifdef _WIN32
  Result result = Run(runner, {runner, argv[2], argv[3]}, limit);
#else
  int interruption = 0;
  Result result = Run(runner, {argv[2], argv[3]}, limit, &interruption);
  if (interruption != 0) {
    std::fprintf(stderr,
                 "judge_run: interrupted by signal %d; the run was ended\n",
                 interruption);
    // Ends the same way the signal would have ended it without judge_run's
    // care: its caller may look at how it ended.
    signal(interruption, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, interruption);
    raise(interruption);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    return kFailed;
  }
#endif
  if (result.code == kFailed) {
    std::fprintf(stderr, "judge_run: %s\n", result.failure.c_str());
    return kFailed;
  }
  std::printf("%s after %lld ms\n",
              result.code == kStopped ? "stopped" : "ended",
              result.milliseconds);
  std::fflush(stdout);
  return result.code;
}
