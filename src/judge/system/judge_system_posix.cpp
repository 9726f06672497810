// mirb-judge's system layer on Linux.
//
// The run is kept where it can be ended as a whole: mirb-judge and each
// guard are subreapers, so whatever a program starts stays their
// descendant even after setsid() or setpgid(), and each side runs in a
// control group of its own where version 2 groups can be written, which
// also counts its processor time and, with the memory controller, its
// memory. Elsewhere the figures come from wait4 and /proc, and the limits
// from watching them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "judge/system/judge_system.h"
#include "system/names_posix.h"

namespace jsys {

namespace {

// How often a guard looks at its side's figures: a limit is passed by at
// most about this much before the side is ended.
constexpr long kPollMs = 5;
// How many looks at the figures come to one at the stop file, and to one at
// the programs' open files.
constexpr long kStopFileRounds = 10;
constexpr long kHoldRounds = 4;
// How long the guards are given to report once the run has been stopped.
constexpr std::int64_t kReportGraceMs = 2000;

// The signals that ask mirb-judge to end the run, unless its caller ignored
// them.
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t Waited;                 // blocked, and taken with sigtimedwait
std::vector<int> CallerIgnored;  // the signals mirb-judge's caller ignored
int SavedArgc;
char** SavedArgv;

// A program's argument vector: `program`, then `arguments`, then null. The
// pointers point into `items`, which must outlive it.
std::vector<char*> ArgumentVector(std::vector<std::string>* items) {
  std::vector<char*> argv;
  for (std::string& item : *items) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  return argv;
}

std::string ErrorText(int error) { return strerror(error); }

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool ReadText(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[4096];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text->append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t count;
  do {
    count = write(fd, text.data(), text.size());
  } while (count < 0 && errno == EINTR);
  int error = errno;
  close(fd);
  errno = error;
  return count == static_cast<ssize_t>(text.size());
}

// A number after `key` in a file of "key value" lines, such as cpu.stat.
bool ReadKeyed(const std::string& path, const std::string& key,
               std::int64_t* value) {
  std::string text;
  if (!ReadText(path, &text)) return false;
  std::istringstream lines(text);
  std::string name;
  long long number;
  while (lines >> name >> number) {
    if (name == key) {
      *value = number;
      return true;
    }
  }
  return false;
}

bool ReadNumberFile(const std::string& path, std::int64_t* value) {
  std::string text;
  if (!ReadText(path, &text)) return false;
  char* end = nullptr;
  long long number = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  *value = number;
  return true;
}

// The children of `pid`, from every thread's list: a subreaper's orphans
// are its children too.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return children;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::string text;
    if (!ReadText(tasks + "/" + entry->d_name + "/children", &text)) continue;
    std::istringstream list(text);
    for (long child; list >> child;)
      children.push_back(static_cast<pid_t>(child));
  }
  closedir(folder);
  return children;
}

// Every descendant of `pid` still there, but `except`.
std::vector<pid_t> Descendants(pid_t pid, pid_t except = 0) {
  std::vector<pid_t> found;
  std::vector<pid_t> next = {pid};
  std::set<pid_t> seen = {pid};
  while (!next.empty()) {
    pid_t parent = next.back();
    next.pop_back();
    for (pid_t child : Children(parent)) {
      if (child == except || !seen.insert(child).second) continue;
      found.push_back(child);
      next.push_back(child);
    }
  }
  return found;
}

void Pause(long milliseconds) {
  struct timespec pause = {milliseconds / 1000,
                           (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Ends every descendant of this process but `except`, as often as new ones
// turn up, and reaps them.
void EndDescendants(pid_t except) {
  for (int pass = 0; pass < 100; ++pass) {
    std::vector<pid_t> left = Descendants(getpid(), except);
    if (left.empty()) break;
    for (pid_t pid : left) kill(pid, SIGKILL);
    int status;
    while (true) {
      pid_t reaped = waitpid(-1, &status, WNOHANG | __WALL);
      if (reaped <= 0) break;
    }
    Pause(1);
  }
}

// The processes of a control group, from the group itself: cheaper than
// the walk through /proc, and it holds all of the side.
std::vector<pid_t> GroupProcesses(const std::string& group) {
  std::vector<pid_t> processes;
  std::string text;
  if (!ReadText(group + "/cgroup.procs", &text)) return processes;
  std::istringstream list(text);
  for (long pid; list >> pid;) processes.push_back(static_cast<pid_t>(pid));
  return processes;
}

// Whether any of `processes` has the pipe `inode` open, from /proc. Where
// that cannot be read, none has: nothing is then held for nobody.
bool HoldsPipe(const std::vector<pid_t>& processes, ino_t inode) {
  std::string name = "pipe:[" + std::to_string(inode) + "]";
  std::vector<char> target(name.size() + 2);
  for (pid_t pid : processes) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* files = opendir(folder.c_str());
    if (files == nullptr) continue;
    bool found = false;
    while (dirent* entry = readdir(files)) {
      if (entry->d_name[0] == '.') continue;
      ssize_t size = readlink((folder + "/" + entry->d_name).c_str(),
                              target.data(), target.size());
      if (size == static_cast<ssize_t>(name.size()) &&
          name.compare(0, name.size(), target.data(), name.size()) == 0) {
        found = true;
        break;
      }
    }
    closedir(files);
    if (found) return true;
  }
  return false;
}

void KillGroup(const std::string& group) {
  if (!group.empty()) WriteText(group + "/cgroup.kill", "1");
}

// Where version 2 control groups are mounted, from this process's mounts.
std::string GroupMount() {
  std::string text;
  if (!ReadText("/proc/self/mountinfo", &text)) {
    // Without /proc, where systems put them; only a version 2 root has
    // this file.
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      if (Exists(std::string(mount) + "/cgroup.controllers")) return mount;
    }
    return std::string();
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    after >> type;
    if (type != "cgroup2") continue;
    std::istringstream before(line.substr(0, dash));
    std::string id, parent, device, root, mount;
    before >> id >> parent >> device >> root >> mount;
    return mount;
  }
  return std::string();
}

// This process's own group in the version 2 hierarchy ("0::/path").
std::string OwnGroup() {
  std::string text;
  // Without /proc the groups go below the root, where only the owner of
  // the whole hierarchy may make them.
  if (!ReadText("/proc/self/cgroup", &text)) return "/";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 3, "0::") == 0) return line.substr(3);
  }
  return std::string();
}

std::int64_t TicksToMs(long long ticks) {
  static const long kHertz = sysconf(_SC_CLK_TCK);
  return kHertz > 0 ? ticks * 1000 / kHertz : 0;
}

// Processor time of a live process and of the children it has waited for,
// from /proc/PID/stat.
std::int64_t ProcessCpuMs(pid_t pid) {
  std::string text;
  if (!ReadText("/proc/" + std::to_string(pid) + "/stat", &text)) return 0;
  // The name in parentheses may hold blanks; the fields follow its end.
  std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long times[4] = {0, 0, 0, 0};
  // Fields 3 to 13, then utime, stime, cutime, cstime.
  for (int index = 3; index <= 17 && fields >> field; ++index) {
    if (index >= 14) times[index - 14] = atoll(field.c_str());
  }
  return TicksToMs(times[0] + times[1] + times[2] + times[3]);
}

std::int64_t ProcessResidentKiB(pid_t pid) {
  std::string text;
  if (!ReadText("/proc/" + std::to_string(pid) + "/statm", &text)) return 0;
  std::istringstream fields(text);
  long long size = 0, resident = 0;
  fields >> size >> resident;
  static const long kPageKiB = sysconf(_SC_PAGESIZE) / 1024;
  return resident * kPageKiB;
}

std::int64_t MicrosecondsOf(const struct timeval& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

// Processor time and peak memory of every child this process has reaped.
void ReapedFigures(std::int64_t* cpuMs, std::int64_t* peakKiB) {
  struct rusage usage = {};
  getrusage(RUSAGE_CHILDREN, &usage);
  *cpuMs =
      (MicrosecondsOf(usage.ru_utime) + MicrosecondsOf(usage.ru_stime)) / 1000;
  *peakKiB = usage.ru_maxrss;
}

// The dispositions and mask a program of the run starts with: defaults,
// but for what the caller ignored, which stays ignored.
void ResetSignals(const std::vector<int>& ignored, bool keepPipe) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  struct sigaction pipe = {};
  sigaction(SIGPIPE, nullptr, &pipe);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  action.sa_handler = SIG_IGN;
  for (int signal : ignored) {
    if (signal != SIGCHLD) sigaction(signal, &action, nullptr);
  }
  if (keepPipe) sigaction(SIGPIPE, &pipe, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void SendErrno(int fd, int error) {
  ssize_t ignored = write(fd, &error, sizeof error);
  (void)ignored;
}

// Reads the code a child sends before it runs its program; 0 once the
// program runs (the close-on-exec end closed by exec).
int ReceiveErrno(int fd) {
  int error = 0;
  ssize_t count;
  do {
    count = read(fd, &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  return count == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

std::int64_t MonotonicUs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::int64_t MonotonicMs() { return MonotonicUs() / 1000; }

std::string OwnPath(std::string* error) {
  std::vector<char> name(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", name.data(), name.size());
    if (length < 0) break;
    if (static_cast<std::size_t>(length) < name.size()) {
      return std::string(name.data(), static_cast<std::size_t>(length));
    }
    name.resize(name.size() * 2);
  }
  // Without /proc: the file the name it was started by stands for, as the
  // shell found it.
  if (SavedArgv != nullptr && SavedArgc > 0) {
    sys::FileSystem files = {
        [](const char* path) -> sys::FileFacts {
          struct stat status;
          if (stat(path, &status) != 0) return {sys::FileKind::Nothing, false};
          sys::FileKind kind = S_ISREG(status.st_mode)   ? sys::FileKind::File
                               : S_ISDIR(status.st_mode) ? sys::FileKind::Folder
                                                         : sys::FileKind::Other;
          return {kind, access(path, X_OK) == 0};
        },
        [](const char* path) { return realpath(path, nullptr); }};
    char* found = sys::FindProgram(SavedArgv[0], getenv("PATH"), files);
    if (found != nullptr) {
      std::string path = found;
      free(found);
      return path;
    }
  }
  if (error != nullptr) *error = "neither /proc nor the search path tell it";
  return std::string();
}

void SaveArguments(int argc, char** argv) {
  SavedArgc = argc;
  SavedArgv = argv;
}

std::string StartedAs() {
  return SavedArgv != nullptr && SavedArgc > 0 ? SavedArgv[0] : "";
}

bool StartedBare() { return SavedArgv != nullptr && SavedArgc <= 1; }

std::string CurrentFolder() {
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) return ".";
  std::string path = folder;
  free(folder);
  return path;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder = CurrentFolder();
  return folder == "/" ? "/" + path : folder + "/" + path;
}

std::string ProgramFileName(const std::string& name) { return name; }

char PathSeparator() { return '/'; }

bool IsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool MakeRunFolder(std::string* folder, std::string* error) {
  std::string base = Variable("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  std::string pattern = base + "/mirb-judge.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) {
    *error = base + ": " + ErrorText(errno);
    return false;
  }
  *folder = name.data();
  return true;
}

void RemoveRunFolder(const std::string& folder) {
  DIR* files = opendir(folder.c_str());
  if (files != nullptr) {
    while (dirent* entry = readdir(files)) {
      if (entry->d_name[0] == '.' &&
          (entry->d_name[1] == 0 ||
           (entry->d_name[1] == '.' && entry->d_name[2] == 0))) {
        continue;
      }
      unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(files);
  }
  rmdir(folder.c_str());
}

std::vector<int> PrepareJudge() {
  std::vector<int> ignored;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action = {};
    if (sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler == SIG_IGN && signal != SIGCHLD) {
      ignored.push_back(signal);
    }
  }
  CallerIgnored = ignored;
  // An ignored SIGCHLD would reap the runner before it could be waited
  // for; the runner gets the default too.
  signal(SIGCHLD, SIG_DFL);
  // A failed write of the result is reported, not the end of mirb-judge.
  signal(SIGPIPE, SIG_IGN);
  sigemptyset(&Waited);
  sigaddset(&Waited, SIGCHLD);
  for (int signal : kEndSignals) {
    bool callerIgnored = false;
    for (int each : ignored) callerIgnored = callerIgnored || each == signal;
    if (!callerIgnored) sigaddset(&Waited, signal);
  }
  sigprocmask(SIG_BLOCK, &Waited, nullptr);
  // Whatever a program of the run starts and leaves stays within reach.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  return ignored;
}

void MakeGroups(std::string* contestant, std::string* jury) {
  contestant->clear();
  jury->clear();
  // For a host whose groups are kept by someone else, and for trying the
  // other way on one whose are not.
  if (Variable("MIRB_JUDGE_GROUPS") == "off") return;
  std::string mount = GroupMount();
  if (mount.empty()) return;
  std::string own = OwnGroup();
  if (own.empty()) return;
  std::string base = mount + (own == "/" ? "" : own) + "/mirb-judge-" +
                     std::to_string(getpid());
  std::string made[2] = {base + "-contestant", base + "-jury"};
  for (const std::string& group : made) {
    if (mkdir(group.c_str(), 0700) != 0 || !Exists(group + "/cgroup.kill") ||
        !Exists(group + "/cpu.stat")) {
      rmdir(made[0].c_str());
      rmdir(made[1].c_str());
      return;
    }
  }
  *contestant = made[0];
  *jury = made[1];
}

void RemoveGroups(const std::vector<std::string>& groups) {
  for (const std::string& group : groups) {
    KillGroup(group);
    // A group whose processes are still going away cannot be removed yet.
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (rmdir(group.c_str()) == 0 || errno == ENOENT) break;
      Pause(5);
    }
  }
}

RunnerOutcome RunRunner(const RunnerLaunch& launch) {
  RunnerOutcome outcome;

  // Where mirb-judge itself is killed, a keeper of its own session ends
  // the groups: the end of its pipe tells it mirb-judge is gone.
  int keeperPipe[2] = {-1, -1};
  pid_t keeper = -1;
  if (!launch.groups.empty() && pipe2(keeperPipe, O_CLOEXEC) == 0) {
    keeper = fork();
    if (keeper == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir("/") != 0) _exit(1);
      close(keeperPipe[1]);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      char byte;
      while (read(keeperPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      RemoveGroups(launch.groups);
      _exit(0);
    }
    close(keeperPipe[0]);
  }
  // Once the run is over, the keeper removes the groups and goes.
  auto releaseKeeper = [&] {
    if (keeper <= 0) return;
    close(keeperPipe[1]);
    while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
  };

  int output = open(launch.outputFile.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int report[2];
  if (output < 0 || pipe2(report, O_CLOEXEC) != 0) {
    outcome.startError = ErrorText(errno);
    if (output >= 0) close(output);
    releaseKeeper();
    return outcome;
  }

  std::vector<std::string> items = {launch.runner};
  items.insert(items.end(), launch.parameters.begin(), launch.parameters.end());
  std::vector<char*> argv = ArgumentVector(&items);
  // The runner ignores SIGPIPE itself; the rest it keeps as the caller had
  // them.
  std::vector<int> ignoredSignals;
  for (int signal : CallerIgnored) {
    if (signal != SIGPIPE) ignoredSignals.push_back(signal);
  }

  outcome.startedAtMs = MonotonicMs();
  pid_t runner = fork();
  if (runner == 0) {
    // The runner leads a group of its own, so that a signal meant for
    // mirb-judge's group does not reach the run before mirb-judge has
    // stopped it in order; and it ends with mirb-judge.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(output, 1) < 0 ||
        setenv(kRunVariable, launch.runFolder.c_str(), 1) != 0) {
      SendErrno(report[1], errno);
      _exit(127);
    }
    ResetSignals(ignoredSignals, false);
    execv(argv[0], argv.data());
    SendErrno(report[1], errno);
    _exit(127);
  }
  int forkError = errno;
  close(output);
  close(report[1]);
  if (runner < 0) {
    close(report[0]);
    outcome.startError = ErrorText(forkError);
    releaseKeeper();
    return outcome;
  }
  int execError = ReceiveErrno(report[0]);
  close(report[0]);
  outcome.started = execError == 0;
  if (!outcome.started) outcome.startError = ErrorText(execError);

  std::int64_t deadline = outcome.startedAtMs + launch.wallLimitMs;
  std::int64_t stopAt = -1;  // when the guards were asked to stop
  bool runnerLeft = false;
  while (!runnerLeft) {
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped == runner) {
        runnerLeft = true;
        outcome.ended = stopAt < 0;
        outcome.code =
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.wallMs = MonotonicMs() - outcome.startedAtMs;
      }
    }
    if (runnerLeft || !outcome.started) break;
    std::int64_t now = MonotonicMs();
    if (stopAt < 0 && now >= deadline) {
      outcome.wallLimitHit = true;
    }
    if (stopAt < 0 && (outcome.wallLimitHit || outcome.interruptedBy != 0)) {
      stopAt = now;
      outcome.wallMs = now - outcome.startedAtMs;
      outcome.stoppedAtUs = MonotonicUs();
      int fd = open((launch.runFolder + "/" + kStopFile).c_str(),
                    O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    if (stopAt >= 0 && now >= stopAt + kReportGraceMs) break;
    std::int64_t until = stopAt >= 0 ? stopAt + kReportGraceMs : deadline;
    std::int64_t wait = until - now;
    if (wait > 1000) wait = 1000;
    if (wait < 1) wait = 1;
    struct timespec timeout = {static_cast<time_t>(wait / 1000),
                               static_cast<long>(wait % 1000) * 1000000L};
    siginfo_t info;
    int signal = sigtimedwait(&Waited, &info, &timeout);
    if (signal > 0 && signal != SIGCHLD && outcome.interruptedBy == 0) {
      outcome.interruptedBy = signal;
    }
  }
  if (!runnerLeft && outcome.wallMs == 0) {
    outcome.wallMs = MonotonicMs() - outcome.startedAtMs;
  }

  // Nothing of the run outlives it, whether it ended by itself or not.
  for (const std::string& group : launch.groups) KillGroup(group);
  kill(-runner, SIGKILL);
  EndDescendants(keeper);
  releaseKeeper();
  return outcome;
}

SideReport RunSide(const SideSetup& setup) {
  SideReport report;
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // A guard whose runner is gone has nobody to report to.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);

  std::string group = setup.group;
  int error = -1;
  if (!setup.errorFile.empty()) {
    error = open(setup.errorFile.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  }
  int started[2];
  int go[2];
  if (pipe2(started, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
    report.startError = ErrorText(errno);
    return report;
  }
  std::vector<std::string> items = {setup.program};
  items.insert(items.end(), setup.arguments.begin(), setup.arguments.end());
  std::vector<char*> argv = ArgumentVector(&items);

  pid_t program = fork();
  if (program == 0) {
    close(go[1]);
    // Held until the guard has put it into its group.
    char byte;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (error >= 0 && dup2(error, 2) < 0) {
      SendErrno(started[1], errno);
      _exit(127);
    }
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) {
      SendErrno(started[1], errno);
      _exit(127);
    }
    if (setup.cpuLimitMs > 0) {
      // Only a backstop for a guard that could not watch: the guard ends
      // the program at its limit long before.
      rlim_t seconds = static_cast<rlim_t>(setup.cpuLimitMs / 1000 + 2);
      struct rlimit cpu = {seconds, seconds + 1};
      setrlimit(RLIMIT_CPU, &cpu);
    }
    struct rlimit core = {0, 0};
    setrlimit(RLIMIT_CORE, &core);
    ResetSignals(setup.ignoredSignals, true);
    unsetenv(kRunVariable);
    execv(argv[0], argv.data());
    SendErrno(started[1], errno);
    _exit(127);
  }
  int forkError = errno;
  close(go[0]);
  close(started[1]);
  if (error >= 0) close(error);
  if (program < 0) {
    close(go[1]);
    close(started[0]);
    report.startError = ErrorText(forkError);
    return report;
  }
  if (!group.empty() &&
      !WriteText(group + "/cgroup.procs", std::to_string(program))) {
    group.clear();
  }
  // Where the group has the memory controller, the system itself keeps the
  // limit, without swap to hide in.
  if (!group.empty() && setup.memoryLimitKiB > 0) {
    WriteText(group + "/memory.max",
              std::to_string(setup.memoryLimitKiB * 1024));
    WriteText(group + "/memory.swap.max", "0");
  }
  ssize_t sent;
  do {
    sent = write(go[1], "g", 1);
  } while (sent < 0 && errno == EINTR);
  close(go[1]);
  // The guard keeps no reading end of the run's pipes, which would hold a
  // writer whose reader has gone. It keeps the program's output for as long
  // as the program (or what it started) holds it too, so that the other
  // side sees its end only after the guard has seen the program's: a side
  // that ends because the other ended then always ends later. Once none of
  // them holds it, the guard lets it go at once, so that a program that
  // closes its output early is not kept waiting.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  struct stat held = {};
  bool holding = fstat(1, &held) == 0 && S_ISFIFO(held.st_mode);
  if (null >= 0) dup2(null, 0);
  auto releaseOutput = [&] {
    if (null >= 0) {
      dup2(null, 1);
      close(null);
      null = -1;
    }
    holding = false;
  };
  if (!holding) releaseOutput();
  int execError = ReceiveErrno(started[0]);
  close(started[0]);
  if (execError != 0) {
    waitpid(program, nullptr, 0);
    releaseOutput();
    report.startError = ErrorText(execError);
    report.endedAtUs = MonotonicUs();
    return report;
  }
  report.started = true;

  auto endSide = [&] {
    KillGroup(group);
    kill(program, SIGKILL);
    for (pid_t pid : Descendants(getpid())) kill(pid, SIGKILL);
  };
  std::int64_t polledPeakKiB = 0;
  long round = 0;
  bool programLeft = false;
  int status = 0;
  while (!programLeft) {
    pid_t reaped;
    int each = 0;
    while ((reaped = waitpid(-1, &each, WNOHANG)) > 0) {
      if (reaped == program) {
        programLeft = true;
        status = each;
        report.endedAtUs = MonotonicUs();
        releaseOutput();
      }
    }
    if (programLeft) break;
    // The looks that cost most are taken less often: the stop file, which
    // comes only at the wall limit, and the open files, which an early end
    // of output waits for.
    ++round;
    if (round % kStopFileRounds == 0 && !setup.stopFile.empty() &&
        Exists(setup.stopFile) && !report.endedByRun) {
      report.endedByRun = true;
      endSide();
    }
    std::vector<pid_t> live =
        group.empty() ? Descendants(getpid()) : GroupProcesses(group);
    if (holding && round % kHoldRounds == 0 && !HoldsPipe(live, held.st_ino)) {
      releaseOutput();
    }
    std::int64_t cpuMs = 0;
    std::int64_t usage = 0;
    if (!group.empty() &&
        ReadKeyed(group + "/cpu.stat", "usage_usec", &usage)) {
      cpuMs = usage / 1000;
    } else {
      std::int64_t reapedPeak = 0;
      ReapedFigures(&cpuMs, &reapedPeak);
      for (pid_t pid : live) cpuMs += ProcessCpuMs(pid);
    }
    if (setup.cpuLimitMs > 0 && cpuMs > setup.cpuLimitMs &&
        !report.cpuLimitHit && !report.endedByRun) {
      report.cpuLimitHit = true;
      endSide();
    }
    if (setup.memoryLimitKiB > 0) {
      std::int64_t current = 0;
      std::int64_t bytes = 0;
      if (!group.empty() && ReadNumberFile(group + "/memory.current", &bytes)) {
        current = bytes / 1024;
      } else {
        for (pid_t pid : live) current += ProcessResidentKiB(pid);
      }
      if (current > polledPeakKiB) polledPeakKiB = current;
      if (current > setup.memoryLimitKiB && !report.memoryLimitHit &&
          !report.cpuLimitHit && !report.endedByRun) {
        report.memoryLimitHit = true;
        endSide();
      }
    }
    struct timespec timeout = {0, kPollMs * 1000000L};
    siginfo_t info;
    sigtimedwait(&child, &info, &timeout);
  }

  // What the program left of its side goes with it, however fast it
  // starts more. Without /proc and a group, what left the program cannot
  // be found, and is not waited for long.
  int passes = group.empty() && !Exists("/proc/self/task") ? 20 : 5000;
  for (int pass = 0; pass < passes; ++pass) {
    endSide();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    Pause(1);
  }

  if (WIFEXITED(status)) {
    report.end = End::Exit;
    report.code = WEXITSTATUS(status);
  } else {
    report.end = End::Signal;
    report.code = WTERMSIG(status);
  }
  std::int64_t reapedPeak = 0;
  ReapedFigures(&report.cpuMs, &reapedPeak);
  std::int64_t usage = 0;
  if (!group.empty() && ReadKeyed(group + "/cpu.stat", "usage_usec", &usage) &&
      usage / 1000 > report.cpuMs) {
    report.cpuMs = usage / 1000;
  }
  report.memoryKiB = reapedPeak > polledPeakKiB ? reapedPeak : polledPeakKiB;
  std::int64_t peak = 0;
  if (!group.empty() && ReadNumberFile(group + "/memory.peak", &peak) &&
      peak / 1024 > report.memoryKiB) {
    report.memoryKiB = peak / 1024;
  }
  std::int64_t kills = 0;
  if (!group.empty() &&
      ReadKeyed(group + "/memory.events", "oom_kill", &kills) && kills > 0) {
    report.memoryLimitHit = true;
  }
  if (report.end == End::Signal && report.code == SIGXCPU) {
    report.cpuLimitHit = true;
  }
  return report;
}

void EndBySignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal);
}

std::string LastErrorText() { return ErrorText(errno); }

bool WriteOutput(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t count =
        write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

void WriteError(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace jsys

namespace jsys {

// Until the contestant's isolation is made here, nothing is said missing.
std::string IsolationMissing(const SideSetup&) { return std::string(); }

}  // namespace jsys
