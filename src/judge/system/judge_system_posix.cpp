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
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "judge/sandbox/sandbox.h"
#include "judge/system/judge_system.h"
#include "system/names_posix.h"

namespace jsys {

namespace {

// The signals that ask mirb-judge to end the run, unless its caller ignored
// them.
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t Waited;  // blocked, and taken with sigtimedwait
int SavedArgc;
char** SavedArgv;

std::string ErrorText(int error) { return strerror(error); }

// statfs's type of a version 2 control group hierarchy.
constexpr unsigned long kGroup2Magic = 0x63677270;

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
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (text.compare(line, key.size(), key) == 0 && line + key.size() < end &&
        text[line + key.size()] == ' ') {
      char* after = nullptr;
      const char* number = text.c_str() + line + key.size() + 1;
      long long parsed = strtoll(number, &after, 10);
      if (after == number) return false;
      *value = parsed;
      return true;
    }
    line = end + 1;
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

// The descriptors this process has open, from /proc; or, without it, every
// number below the limit.
std::vector<int> OpenDescriptors() {
  std::vector<int> open;
  DIR* folder = opendir("/proc/self/fd");
  if (folder != nullptr) {
    int own = dirfd(folder);
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      int fd = atoi(entry->d_name);
      if (fd != own) open.push_back(fd);
    }
    closedir(folder);
    return open;
  }
  long most = sysconf(_SC_OPEN_MAX);
  if (most < 0 || most > 65536) most = 65536;
  for (int fd = 0; fd < most; ++fd) open.push_back(fd);
  return open;
}

// Whether any of `processes` has the pipe `inode` open, from /proc; yes
// for one whose files may not be read.
bool HoldsPipe(const std::vector<pid_t>& processes, ino_t inode) {
  std::string name = "pipe:[" + std::to_string(inode) + "]";
  std::vector<char> target(name.size() + 2);
  for (pid_t pid : processes) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* files = opendir(folder.c_str());
    // Gone is gone; a process that may not be looked at may hold it.
    if (files == nullptr) {
      if (errno == ENOENT || errno == ESRCH) continue;
      return true;
    }
    bool found = false;
    bool any = false;
    while (dirent* entry = readdir(files)) {
      if (entry->d_name[0] == '.') continue;
      any = true;
      ssize_t size = readlink((folder + "/" + entry->d_name).c_str(),
                              target.data(), target.size());
      if (size < 0 && errno != ENOENT) found = true;
      if (size == static_cast<ssize_t>(name.size()) &&
          name.compare(0, name.size(), target.data(), name.size()) == 0) {
        found = true;
        break;
      }
    }
    closedir(files);
    // A process that is ending has no files left while it still frees
    // what it held: its end is not seen yet, so its output stays held.
    if (found || !any) return true;
  }
  return false;
}

void KillGroup(const std::string& group) {
  if (!group.empty()) WriteText(group + "/cgroup.kill", "1");
}

// Where version 2 control groups are mounted: where systems put them if a
// version 2 hierarchy is there (one statfs, not a read of every mount),
// else from this process's mounts.
std::string GroupMount() {
  for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    struct statfs system;
    if (statfs(mount, &system) == 0 &&
        static_cast<unsigned long>(system.f_type) == kGroup2Magic) {
      return mount;
    }
  }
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

// Processor time of the children `pid` has waited for.
std::int64_t ProcessChildrenCpuMs(pid_t pid) {
  std::string text;
  if (!ReadText("/proc/" + std::to_string(pid) + "/stat", &text)) return 0;
  std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long times[2] = {0, 0};
  for (int index = 3; index <= 17 && fields >> field; ++index) {
    if (index >= 16) times[index - 16] = atoll(field.c_str());
  }
  return TicksToMs(times[0] + times[1]);
}

// The proportional share of the pages a process holds: a page shared by
// two counts half for each.
std::int64_t ProcessShareKiB(pid_t pid) {
  std::string text;
  if (!ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup", &text)) {
    return 0;
  }
  std::size_t at = text.find("\nPss:");
  if (at == std::string::npos) return 0;
  return atoll(text.c_str() + at + 5);
}

// The resident memory of a process, and in `shared` the part of it that
// is shared memory (memory files, /dev/shm, System V segments).
std::int64_t ProcessResidentKiB(pid_t pid, std::int64_t* shared) {
  std::string text;
  *shared = 0;
  if (!ReadText("/proc/" + std::to_string(pid) + "/status", &text)) return 0;
  std::int64_t resident = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) resident = atoll(line.c_str() + 6);
    if (line.compare(0, 9, "RssShmem:") == 0) {
      *shared = atoll(line.c_str() + 9);
    }
  }
  return resident;
}

// The memory files (memfd) a process holds open, in KiB, each file once
// over all the calls that share `seen`.
std::int64_t MemoryFilesKiB(pid_t pid, std::set<ino_t>* seen) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* files = opendir(folder.c_str());
  if (files == nullptr) return 0;
  std::int64_t total = 0;
  char target[16];
  while (dirent* entry = readdir(files)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = folder + "/" + entry->d_name;
    ssize_t size = readlink(path.c_str(), target, sizeof target);
    if (size < 7 || std::string(target, 7) != "/memfd:") continue;
    struct stat file;
    if (stat(path.c_str(), &file) == 0 && seen->insert(file.st_ino).second) {
      total += static_cast<std::int64_t>(file.st_blocks) / 2;
    }
  }
  closedir(files);
  return total;
}

// The threads of the given processes, all told.
std::int64_t ThreadCount(const std::vector<pid_t>& processes) {
  std::int64_t count = 0;
  for (pid_t pid : processes) {
    std::string text;
    if (!ReadText("/proc/" + std::to_string(pid) + "/stat", &text)) continue;
    std::size_t end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    // Field 20 of the file is the number of threads.
    for (int index = 3; index <= 20 && fields >> field; ++index) {
    }
    count += atoll(field.c_str());
  }
  return count;
}

// mirb-judge's time slice, and a program's (0: the system's default).
constexpr std::uint64_t kJudgeSliceNs = 100000;

// Sets the calling process's time slice where the scheduler lets a process
// choose it (Linux 6.12 on); elsewhere, nothing.
void SetTimeSlice(std::uint64_t nanoseconds) {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attributes = {};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  attributes.nice = getpriority(PRIO_PROCESS, 0);
  attributes.runtime = nanoseconds;
  syscall(SYS_sched_setattr, 0, &attributes, 0);
}

// The dispositions and mask a program of the run starts with: defaults,
// but for what the caller ignored, which stays ignored.
void ResetSignals(const std::vector<int>& ignored) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  action.sa_handler = SIG_IGN;
  for (int signal : ignored) {
    if (signal != SIGCHLD) sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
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

std::int64_t ProcessId() { return getpid(); }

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

char PathSeparator() { return '/'; }

bool IsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::vector<int> PrepareJudge() {
  // A standard handle the caller closed is the null device: otherwise the
  // run's first pipe would take its number, and a program its place. Read
  // only for input and output, so that mirb-judge's own result still fails
  // there; writable for errors, which the programs may write.
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    int null = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  std::vector<int> ignored;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action = {};
    if (sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler == SIG_IGN && signal != SIGCHLD) {
      ignored.push_back(signal);
    }
  }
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
  // A short time slice: woken by a timer or a program's end, mirb-judge
  // runs at once, even on processors that a contestant's threads keep busy
  // (as do its children but the programs, which get the system's own).
  SetTimeSlice(kJudgeSliceNs);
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
    // Mostly empty by now; otherwise ended first, and a group whose
    // processes are still going away cannot be removed yet.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (rmdir(group.c_str()) == 0 || errno == ENOENT) break;
      if (attempt == 0) {
        KillGroup(group);
      } else {
        Pause(1);
      }
    }
  }
}

namespace {

// How often a side is looked at for what no event tells: whether its
// program still holds its output (an early close), and, where no memory
// controller keeps the limit, its memory.
constexpr long kWatchMs = 20;
// The first CPU look of a side, and the shortest wait between two: a look
// at the time left is made sooner the faster the side burns, so that many
// threads pass the limit by little.
constexpr std::int64_t kShortestCpuWaitUs = 200;
// How close to its limit a side's CPU time is read exactly, per processor.
constexpr std::int64_t kExactCpuUs = 20000;
// How long a side is held still for an exact reading of its CPU time at
// most, and how many times: a side that cannot be held still in that time
// (a process deep in the kernel) is read as it is.
constexpr long kFreezeWaitMs = 20;
constexpr int kMostFreezes = 32;
// How long after the moment a side is reckoned, at its pace, to reach its
// limit it is held still to see: mostly past it then, at the first try.
constexpr std::int64_t kPastLimitUs = 100;
// How long a side is given to end once it has been asked to, before its
// first process is ended by force.
constexpr std::int64_t kEndGraceMs = 2000;

// What a side's first process tells mirb-judge, one record per write.
struct Message {
  char kind;  // see MessageKind
  int value;  // errno or wait status
  std::int64_t first;
  std::int64_t second;
  std::int64_t third;
  char step[64];
};
enum MessageKind : char {
  kSetupFailed = 'S',   // the sandbox could not be made: value, step
  kExecFailed = 'E',    // the program could not be started: value
  kProgramEnded = 'X',  // value: its wait status
  kFigures = 'R',       // first: CPU µs of what it reaped, second: peak
                        // KiB, third: its own CPU µs
  kCpuLimit = 'T',      // the program passed its CPU limit and was ended
};

// The signal of the first process's timer on its program's CPU clock.
constexpr int kCpuSignal = SIGALRM;

void Send(int fd, const Message& message) {
  ssize_t sent;
  do {
    sent = write(fd, &message, sizeof message);
  } while (sent < 0 && errno == EINTR);
}

Message Make(char kind, int value, std::int64_t first = 0,
             std::int64_t second = 0, const std::string& step = "") {
  Message message = {};
  message.kind = kind;
  message.value = value;
  message.first = first;
  message.second = second;
  std::size_t size = step.size() < sizeof message.step - 1
                         ? step.size()
                         : sizeof message.step - 1;
  step.copy(message.step, size);
  return message;
}

// Marks every descriptor from 3 on close-on-exec, so that none of the
// caller's reaches a program.
void CloseOnExecAbove2() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3, ~0U, 4 /* CLOSE_RANGE_CLOEXEC */) == 0) {
    return;
  }
#endif
  for (int fd : OpenDescriptors()) {
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

// Closes every descriptor from 3 on but those in `keep`.
void CloseAllBut(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  bool closed = true;
#ifdef SYS_close_range
  for (int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > from &&
        syscall(SYS_close_range, from, fd - 1, 0) != 0) {
      closed = false;
    }
    from = static_cast<unsigned>(fd) + 1;
  }
  if (syscall(SYS_close_range, from, ~0U, 0) != 0) closed = false;
#else
  closed = false;
#endif
  if (closed) return;
  for (int fd : OpenDescriptors()) {
    if (fd > 2 && !std::binary_search(keep.begin(), keep.end(), fd)) {
      close(fd);
    }
  }
}

std::int64_t Micro(const struct timeval& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

// How one side is started: its program, its pipe ends, its group.
struct SideStart {
  const SideSetup* setup = nullptr;
  bool contestant = false;
  bool isolated = false;
  sandbox::Plan plan;
  int input = -1;
  int output = -1;
  int error = -1;          // its standard error; -1: mirb-judge's own
  int messages = -1;       // the write end of its messages to mirb-judge
  int control = -1;        // the read end of mirb-judge's requests
  std::string group;       // its control group, if it has one
  bool waitForGo = false;  // until mirb-judge has put it in its group
  // The run's groups, for the jury's first process to end and remove if
  // mirb-judge is killed, from `home`, the group mirb-judge runs in.
  std::vector<std::string> keepGroups;
  std::string home;
  std::vector<std::string> argv;
};

// Every other process of the side, ended from its first process: false
// when they cannot be found (no /proc, no group, no namespace).
bool EndAllBelow(const SideStart& side) {
  if (side.isolated) {
    // The first process of a PID namespace ends all the others at once.
    kill(-1, SIGKILL);
    return true;
  }
  std::string text;
  if (!side.group.empty() && ReadText(side.group + "/cgroup.procs", &text)) {
    std::istringstream list(text);
    pid_t self = getpid();
    for (long pid; list >> pid;) {
      if (pid != self) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    return true;
  }
  for (pid_t pid : Descendants(getpid())) kill(pid, SIGKILL);
  return Exists("/proc/self/task");
}

// The side's first process: it makes the sandbox, starts the program,
// reaps whatever the side leaves (it is their subreaper, or the first
// process of their PID namespace), ends all of it when the program ends
// or mirb-judge asks, and tells mirb-judge each step.
[[noreturn]] void RunFirstProcess(SideStart* side, pid_t judge) {
  // It ends with mirb-judge; the one that keeps the run's groups hears of
  // that end through its pipe instead, and ends the run first.
  if (side->keepGroups.empty()) prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // Gone before the line above: nobody to work for. In a new PID
  // namespace the parent is not in view and reads as 0.
  pid_t parent = getppid();
  if (parent != judge && parent != 0) _exit(1);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (side->waitForGo) {
    char go;
    while (read(side->control, &go, 1) < 0 && errno == EINTR) {
    }
  }
  sandbox::Failure failure;
  if (side->isolated && !sandbox::BuildRoot(side->plan, &failure)) {
    Send(side->messages, Make(kSetupFailed, failure.error, 0, 0, failure.step));
    _exit(1);
  }
  std::vector<char*> argv;
  for (std::string& item : side->argv) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigaddset(&child, kCpuSignal);
  sigprocmask(SIG_BLOCK, &child, nullptr);

  pid_t program = fork();
  if (program == 0) {
    // It ends with its first process, and so with mirb-judge.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (dup2(side->input, 0) < 0 || dup2(side->output, 1) < 0 ||
        (side->error >= 0 && dup2(side->error, 2) < 0)) {
      Send(side->messages, Make(kExecFailed, errno));
      _exit(127);
    }
    CloseOnExecAbove2();
    const SideSetup& setup = *side->setup;
    if (!side->isolated && !setup.directory.empty() &&
        chdir(setup.directory.c_str()) != 0) {
      Send(side->messages, Make(kExecFailed, errno));
      _exit(127);
    }
    if (setup.cpuLimitMs > 0) {
      // Only a backstop: mirb-judge ends the side at its limit long before.
      rlim_t seconds = static_cast<rlim_t>(setup.cpuLimitMs / 1000 + 2);
      struct rlimit cpu = {seconds, seconds + 1};
      setrlimit(RLIMIT_CPU, &cpu);
    }
    struct rlimit core = {0, 0};
    setrlimit(RLIMIT_CORE, &core);
    // The jury's writes to a contestant that has gone fail (EPIPE), so
    // that it still gives its verdict; the contestant ends on them, as
    // under a shell.
    ResetSignals(setup.ignoredSignals);
    signal(SIGPIPE, side->contestant ? SIG_DFL : SIG_IGN);
    SetTimeSlice(0);
    if (side->isolated && !sandbox::EnterAsContestant(side->plan, &failure)) {
      Send(side->messages,
           Make(kSetupFailed, failure.error, 0, 0, failure.step));
      _exit(127);
    }
    execv(argv[0], argv.data());
    Send(side->messages, Make(kExecFailed, errno));
    _exit(127);
  }
  if (program < 0) {
    Send(side->messages, Make(kExecFailed, errno));
    _exit(1);
  }
  // The system itself tells the moment the program's threads together
  // pass its CPU limit, at the scheduler tick of whichever processor runs
  // one: however many it burns on, it goes little past. The program cannot
  // touch a timer of its parent's; what it starts, mirb-judge looks at.
  const std::int64_t cpuLimitMs = side->setup->cpuLimitMs;
  clockid_t programClock;
  timer_t cpuTimer;
  struct sigevent notice = {};
  notice.sigev_notify = SIGEV_SIGNAL;
  notice.sigev_signo = kCpuSignal;
  struct itimerspec at = {};
  bool timed = false;
  if (cpuLimitMs > 0 && clock_getcpuclockid(program, &programClock) == 0 &&
      timer_create(programClock, &notice, &cpuTimer) == 0) {
    at.it_value.tv_sec = static_cast<time_t>(cpuLimitMs / 1000);
    // Past the limit, not at it: a program that uses all of it passes.
    at.it_value.tv_nsec = static_cast<long>(cpuLimitMs % 1000) * 1000000 + 1000;
    timed = timer_settime(cpuTimer, TIMER_ABSTIME, &at, nullptr) == 0;
  }
  // The signal is the timer's only where the clock says so: a program of
  // the caller's user (in a user namespace) may send it too, as the timer
  // would.
  auto pastLimit = [&] {
    struct timespec used;
    return timed && clock_gettime(programClock, &used) == 0 &&
           (used.tv_sec > at.it_value.tv_sec ||
            (used.tv_sec == at.it_value.tv_sec &&
             used.tv_nsec >= at.it_value.tv_nsec));
  };
  // The side's pipes are its program's alone now: mirb-judge sees the end
  // of a pipe only when the program's copies go.
  int messages = side->messages;
  int control = side->control;
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) {
    if (null >= 0)
      dup2(null, fd);
    else
      close(fd);
  }
  // Everything else it had from mirb-judge goes too.
  CloseAllBut({messages, control});
  int signals = signalfd(-1, &child, SFD_CLOEXEC);
  bool programLeft = false;
  bool ending = false;
  bool orphaned = false;
  // What cannot be found is not waited for long: it goes to mirb-judge.
  int passesLeft = 2000;
  for (;;) {
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(-1, &status, WNOHANG | __WALL)) > 0) {
      if (reaped == program && !programLeft) {
        programLeft = true;
        Send(messages, Make(kProgramEnded, status));
      }
    }
    if (reaped < 0 && errno == ECHILD) break;
    if (programLeft || ending) {
      if (!EndAllBelow(*side) && passesLeft > 20) passesLeft = 20;
      if (--passesLeft < 0) break;
    }
    struct pollfd waits[2] = {{signals, POLLIN, 0}, {control, POLLIN, 0}};
    int ready = poll(waits, ending ? 1 : 2, programLeft || ending ? 1 : -1);
    if (ready > 0 && (waits[0].revents & POLLIN)) {
      struct signalfd_siginfo info;
      if (read(signals, &info, sizeof info) == sizeof info &&
          static_cast<int>(info.ssi_signo) == kCpuSignal && !programLeft &&
          !ending && pastLimit()) {
        EndAllBelow(*side);
        Send(messages, Make(kCpuLimit, 0));
      }
    }
    if (!ending && ready > 0 && (waits[1].revents & (POLLIN | POLLHUP))) {
      ending = true;
      char asked;
      ssize_t count;
      do {
        count = read(control, &asked, 1);
      } while (count < 0 && errno == EINTR);
      // The end of the pipe: mirb-judge has gone without a word.
      if (count == 0 && !side->keepGroups.empty()) {
        orphaned = true;
        // Out of its own group first, so that it is not ended with it and
        // the group can be removed.
        WriteText(side->home + "/cgroup.procs", std::to_string(getpid()));
        for (const std::string& group : side->keepGroups) KillGroup(group);
      }
    }
  }
  if (orphaned) {
    RemoveGroups(side->keepGroups);
    _exit(0);
  }
  struct rusage usage = {};
  getrusage(RUSAGE_CHILDREN, &usage);
  Message figures =
      Make(kFigures, 0, Micro(usage.ru_utime) + Micro(usage.ru_stime),
           usage.ru_maxrss);
  struct timespec own = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
  figures.third =
      static_cast<std::int64_t>(own.tv_sec) * 1000000 + own.tv_nsec / 1000;
  Send(messages, figures);
  _exit(0);
}

// Starts a child as clone3 does, straight into the group open at
// `groupFd` (when not -1) and with the namespaces of `flags`: 0 in the
// child, its id in mirb-judge (with `pidfd`), -1 with errno. Where the
// system cannot start it in its group, `waitForGo` is set for the child to
// wait until mirb-judge has moved it there.
pid_t Clone(std::uint64_t flags, int groupFd, int* pidfd, bool* waitForGo) {
  struct clone_args args = {};
  args.flags = flags | CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uint64_t>(pidfd);
  args.exit_signal = SIGCHLD;
  *waitForGo = false;
  if (groupFd >= 0) {
    args.flags |= CLONE_INTO_CGROUP;
    args.cgroup = static_cast<std::uint64_t>(groupFd);
    long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid >= 0) return static_cast<pid_t>(pid);
    args.flags &= ~static_cast<std::uint64_t>(CLONE_INTO_CGROUP);
    args.cgroup = 0;
    *waitForGo = true;
  }
  long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0 && errno == ENOSYS && flags == 0) {
    *pidfd = -1;
    return fork();
  }
  return static_cast<pid_t>(pid);
}

// One side of the run as mirb-judge follows it.
struct SideRun {
  SideStart start;
  std::string group;
  bool memoryController = false;  // its group keeps the memory limit
  pid_t first = -1;               // its first process
  int pidfd = -1;
  int messages = -1;  // read end
  int control = -1;   // write end
  int held = -1;      // its output, kept until the program is seen to end
  ino_t heldInode = 0;
  int cpuTimer = -1;
  int memoryEvents = -1;   // its group's memory.events, polled for changes
  int groupEvents = -1;    // its group's cgroup.events: when it is frozen
  bool freezable = false;  // its group can be held still (cgroup.freeze)
  int freezes = 0;
  // The last exact look: what the side had used, when it ran again, the
  // pace it went at, and when it is due to reach its limit at that pace.
  std::int64_t exactUsedUs = 0;
  std::int64_t exactAtUs = 0;
  double exactPace = 1;
  std::int64_t exactDueUs = 0;
  std::int64_t startedAtUs = 0;  // when it was started
  int pidsEvents = -1;           // its group's pids.events
  bool programEnded = false;
  bool firstEnded = false;
  bool endAsked = false;
  std::int64_t endAskedAtMs = 0;
  bool reportedFigures = false;
  std::int64_t reapedCpuUs = 0;
  std::int64_t reapedPeakKiB = 0;
  std::int64_t firstOwnCpuUs = 0;
  std::int64_t polledPeakKiB = 0;
  bool setupFailed = false;
  std::string setupError;
  SideReport report;
};

void Release(SideRun* side) {
  if (side->held >= 0) close(side->held);
  side->held = -1;
}

void AskToEnd(SideRun* side) {
  if (side->endAsked || side->firstEnded) return;
  side->endAsked = true;
  side->endAskedAtMs = MonotonicMs();
  if (side->control >= 0) {
    ssize_t ignored = write(side->control, "k", 1);
    (void)ignored;
  }
}

// The processes of the side below its first process.
std::vector<pid_t> SideProcesses(const SideRun& side) {
  // The group's own list where there is one: the first process of a
  // sandbox may not be looked into by an unprivileged mirb-judge, so its
  // children cannot be read there.
  std::string text;
  if (!side.group.empty() && ReadText(side.group + "/cgroup.procs", &text)) {
    std::vector<pid_t> processes;
    std::istringstream list(text);
    for (long pid; list >> pid;) {
      if (pid != side.first) processes.push_back(static_cast<pid_t>(pid));
    }
    return processes;
  }
  return Descendants(side.first);
}

// CPU time of the side's programs so far, in µs.
std::int64_t SideCpuUs(const SideRun& side, bool exact) {
  std::int64_t usage = 0;
  if (exact && !side.group.empty()) {
    // A group's figure lags by up to a scheduler tick for each thread that
    // is running; a look at a running thread's own figure brings it up to
    // date first.
    std::string threads;
    if (ReadText(side.group + "/cgroup.threads", &threads)) {
      std::istringstream list(threads);
      std::string ignored;
      for (long tid; list >> tid;) {
        ReadText("/proc/" + std::to_string(tid) + "/schedstat", &ignored);
      }
    }
  }
  if (!side.group.empty() &&
      ReadKeyed(side.group + "/cpu.stat", "usage_usec", &usage)) {
    // The group's figure holds its first process's own time too (the
    // sandbox it made), which is not the programs' to be limited by: as it
    // told it at its end, or while it runs from its schedstat (exact while
    // the side is held still, as it then does not run).
    std::int64_t ownUs = side.firstOwnCpuUs;
    std::string own;
    long long nanoseconds = 0;
    if (!side.reportedFigures &&
        ReadText("/proc/" + std::to_string(side.first) + "/schedstat", &own) &&
        std::sscanf(own.c_str(), "%lld", &nanoseconds) == 1) {
      ownUs = nanoseconds / 1000;
    }
    return usage > ownUs ? usage - ownUs : 0;
  }
  // Without a group: what the first process reaped, and what still runs.
  std::int64_t ms = ProcessChildrenCpuMs(side.first);
  for (pid_t pid : SideProcesses(side)) ms += ProcessCpuMs(pid);
  return ms * 1000;
}

// Memory of the side's live programs: resident pages, and where they add
// up to more than the peak so far, the proportional shares, so that pages
// shared between them count once.
// A memory file (memfd) a program holds but has not mapped is in no
// resident set: the files its processes hold, each counted once, beside
// what they hold of their own (resident, but for shared memory, which a
// mapped memory file is). The larger of the two, so that a file both held
// and mapped counts once.
std::int64_t SideMemoryKiB(const SideRun& side, std::int64_t peakKiB) {
  std::vector<pid_t> live = SideProcesses(side);
  std::int64_t resident = 0;
  std::int64_t own = 0;
  std::set<ino_t> files;
  std::int64_t held = 0;
  for (pid_t pid : live) {
    std::int64_t shared = 0;
    std::int64_t total = ProcessResidentKiB(pid, &shared);
    resident += total;
    own += total - shared;
    held += MemoryFilesKiB(pid, &files);
  }
  std::int64_t figure = own + held > resident ? own + held : resident;
  if (figure <= peakKiB || live.size() < 2) return figure;
  std::int64_t shares = 0;
  for (pid_t pid : live) shares += ProcessShareKiB(pid);
  if (shares <= 0 || shares >= resident) return figure;
  return shares + held > figure ? figure : shares + held;
}

void ArmTimer(int timer, std::int64_t microseconds) {
  struct itimerspec when = {};
  if (microseconds < 1) microseconds = 1;
  when.it_value.tv_sec = static_cast<time_t>(microseconds / 1000000);
  when.it_value.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  timerfd_settime(timer, 0, &when, nullptr);
}

void DrainTimer(int timer) {
  std::uint64_t count;
  ssize_t ignored = read(timer, &count, sizeof count);
  (void)ignored;
}

// The processors mirb-judge (and so each side) may run on.
std::int64_t Processors() {
  static const std::int64_t count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int found = CPU_COUNT(&set);
    return found > 0 ? found : 1;
  }();
  return count;
}

// Holds the side's group still, and waits (a little) until all of it is:
// a thread that does not run has its CPU time counted to the last
// nanosecond. False when it could not be held still in time.
bool Freeze(SideRun* side) {
  if (!WriteText(side->group + "/cgroup.freeze", "1")) return false;
  if (side->groupEvents < 0) {
    side->groupEvents =
        open((side->group + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
  }
  std::int64_t until = MonotonicMs() + kFreezeWaitMs;
  for (;;) {
    char text[256];
    ssize_t count = pread(side->groupEvents, text, sizeof text - 1, 0);
    if (count <= 0) return false;
    text[count] = 0;
    if (strstr(text, "frozen 1") != nullptr) return true;
    std::int64_t left = until - MonotonicMs();
    if (left <= 0) return false;
    struct pollfd change = {side->groupEvents, POLLPRI, 0};
    poll(&change, 1, static_cast<int>(left));
  }
}

void Thaw(SideRun* side) { WriteText(side->group + "/cgroup.freeze", "0"); }

// The exact look, where many threads burn at once: each of them is counted
// only at a scheduler tick, so the group's figure lags by up to a tick on
// each processor, and a limit seen late is passed by that much on every
// one. Held still, the side's figure is exact, and it is ended there
// without its first process (which then reaps and reports it), or is let
// run again until, at the pace it went, it is due at its limit.
// False where it is not done.
bool LookAtCpuExactly(SideRun* side, std::int64_t limit) {
  if (!side->freezable || side->freezes >= kMostFreezes) return false;
  ++side->freezes;
  bool still = Freeze(side);
  std::int64_t used = SideCpuUs(*side, !still);
  std::int64_t now = MonotonicUs();
  if (used > limit) {
    side->report.cpuLimitHit = true;
    for (pid_t pid : SideProcesses(*side)) kill(pid, SIGKILL);
    Thaw(side);
    AskToEnd(side);
    return true;
  }
  Thaw(side);
  // Its pace between the last two exact looks, or since it started, at
  // least one processor's: a guess the cheap looks correct.
  double pace = 1;
  std::int64_t since =
      side->exactAtUs > 0 ? side->exactAtUs : side->startedAtUs;
  std::int64_t before = side->exactAtUs > 0 ? side->exactUsedUs : 0;
  if (since > 0 && now > since) {
    double seen =
        static_cast<double>(used - before) / static_cast<double>(now - since);
    if (seen > pace) pace = seen;
  }
  side->exactUsedUs = used;
  side->exactAtUs = MonotonicUs();
  side->exactPace = pace;
  side->exactDueUs =
      side->exactAtUs +
      static_cast<std::int64_t>(static_cast<double>(limit - used) / pace) +
      kPastLimitUs;
  return true;
}

// Where the side, since its last exact look, has gone faster than the pace
// that look reckoned with (it started more to burn), its pace and the
// moment it is due at its limit from its lagging figure, which is never
// more than what it used.
void Overtook(SideRun* side, std::int64_t used, std::int64_t now,
              std::int64_t limit) {
  if (side->exactAtUs <= 0 || now <= side->exactAtUs) return;
  double seen = static_cast<double>(used - side->exactUsedUs) /
                static_cast<double>(now - side->exactAtUs);
  if (seen <= side->exactPace) return;
  side->exactPace = seen;
  std::int64_t due =
      now + static_cast<std::int64_t>(static_cast<double>(limit - used) / seen);
  if (due < side->exactDueUs) side->exactDueUs = due;
}

// A look at the side's CPU time: ended at its limit, or looked at again
// when it could reach it.
void LookAtCpu(SideRun* side) {
  const SideSetup& setup = *side->start.setup;
  if (side->programEnded || side->endAsked || setup.cpuLimitMs <= 0) return;
  std::int64_t limit = setup.cpuLimitMs * 1000;
  std::int64_t used = SideCpuUs(*side, false);
  std::int64_t now = MonotonicUs();
  // Close to the limit, the exact figure: when the side's pace says it is
  // due, or it has gone faster than that pace since.
  bool close = limit - used < kExactCpuUs * Processors();
  if (close) Overtook(side, used, now, limit);
  if (close &&
      (side->exactAtUs == 0 || now >= side->exactDueUs || used > limit)) {
    if (LookAtCpuExactly(side, limit)) {
      if (side->endAsked) return;
      used = side->exactUsedUs;
      now = MonotonicUs();
    } else {
      used = SideCpuUs(*side, true);
    }
  }
  if (used > limit) {
    side->report.cpuLimitHit = true;
    // The group ends at once; its first process, competing for a processor
    // with what burns, would end it later.
    KillGroup(side->group);
    AskToEnd(side);
    return;
  }
  // The next look comes halfway to when the side could reach its limit if
  // it burnt on every processor it may use: however many threads it
  // starts, and however late the look comes, it passes its limit by
  // little. These looks are cheap; the exact one, which holds the side
  // still, comes when its pace says.
  std::int64_t wait = (limit - used) / Processors() / 2;
  if (wait < kShortestCpuWaitUs) wait = kShortestCpuWaitUs;
  if (side->exactAtUs > 0 && side->freezes < kMostFreezes &&
      side->exactDueUs - now < wait) {
    wait = side->exactDueUs > now ? side->exactDueUs - now : 1;
  }
  ArmTimer(side->cpuTimer, wait + 1);
}

// The look no event gives: whether the program still holds its output, and
// its memory where no controller keeps the limit.
void Watch(SideRun* side) {
  if (side->programEnded) return;
  if (side->held >= 0 && !side->endAsked) {
    // Where its processes cannot be seen, the output is kept to the end;
    // so too once mirb-judge has ended the side, which may take a while
    // to go.
    std::vector<pid_t> live = SideProcesses(*side);
    if (!live.empty() && !HoldsPipe(live, side->heldInode)) Release(side);
  }
  const SideSetup& setup = *side->start.setup;
  if (setup.memoryLimitKiB > 0 && !side->memoryController) {
    std::int64_t current = SideMemoryKiB(*side, side->polledPeakKiB);
    if (current > side->polledPeakKiB) side->polledPeakKiB = current;
    if (current > setup.memoryLimitKiB && !side->endAsked) {
      side->report.memoryLimitHit = true;
      KillGroup(side->group);
      AskToEnd(side);
    }
  }
  // Where no group counts the side's processes, a side that has reached
  // its limit has been refused more (by its process limit) and is ended.
  std::vector<pid_t> counted;
  if (setup.processLimit > 0 && side->pidsEvents < 0 && !side->endAsked) {
    counted = SideProcesses(*side);
    // In a user namespace the first process is the contestant's user too,
    // and counts against its limit.
    if (side->start.isolated && side->start.plan.newUser) {
      counted.push_back(side->first);
    }
  }
  if (!counted.empty() && ThreadCount(counted) >= setup.processLimit) {
    side->report.processLimitHit = true;
    KillGroup(side->group);
    AskToEnd(side);
  }
}

// Reads what the side's first process said; false once it has gone (the
// end of its pipe).
bool ReadMessages(SideRun* side) {
  Message message;
  for (;;) {
    ssize_t count = read(side->messages, &message, sizeof message);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) return false;
    if (count != static_cast<ssize_t>(sizeof message)) return true;
    switch (message.kind) {
      case kSetupFailed:
        side->setupFailed = true;
        side->setupError =
            std::string(message.step,
                        strnlen(message.step, sizeof message.step)) +
            ": " + ErrorText(message.value);
        side->programEnded = true;
        side->report.endedAtUs = MonotonicUs();
        Release(side);
        break;
      case kExecFailed:
        side->report.started = false;
        side->report.startError = ErrorText(message.value);
        side->programEnded = true;
        side->report.endedAtUs = MonotonicUs();
        Release(side);
        break;
      case kProgramEnded:
        if (side->programEnded) break;
        // Read first, before the output goes: a side that ends because this
        // one ended is then always seen to end later.
        side->report.endedAtUs = MonotonicUs();
        side->programEnded = true;
        Release(side);
        if (WIFEXITED(message.value)) {
          side->report.end = End::Exit;
          side->report.code = WEXITSTATUS(message.value);
        } else {
          side->report.end = End::Signal;
          side->report.code = WTERMSIG(message.value);
        }
        break;
      case kCpuLimit:
        side->report.cpuLimitHit = true;
        break;
      case kFigures:
        side->reportedFigures = true;
        side->reapedCpuUs = message.first;
        side->reapedPeakKiB = message.second;
        side->firstOwnCpuUs = message.third;
        break;
      default:
        break;
    }
  }
}

// A change in the group's event files: the system ended one of the side
// for memory, or refused it a process; either ends the side.
void LookAtEvents(SideRun* side) {
  std::int64_t count = 0;
  if (side->memoryEvents >= 0 &&
      ReadKeyed(side->group + "/memory.events", "oom_kill", &count) &&
      count > 0 && !side->report.memoryLimitHit) {
    side->report.memoryLimitHit = true;
    AskToEnd(side);
  }
  if (side->pidsEvents >= 0 &&
      ReadKeyed(side->group + "/pids.events", "max", &count) && count > 0 &&
      !side->report.processLimitHit && !side->programEnded) {
    side->report.processLimitHit = true;
    AskToEnd(side);
  }
}

// An event file open for epoll's "changed" (EPOLLPRI), read once.
int OpenEvents(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[256];
  ssize_t ignored = read(fd, buffer, sizeof buffer);
  (void)ignored;
  return fd;
}

void SetGroupLimits(const SideRun& side) {
  const SideSetup& setup = *side.start.setup;
  if (side.group.empty()) return;
  if (setup.memoryLimitKiB > 0 &&
      WriteText(side.group + "/memory.max",
                std::to_string(setup.memoryLimitKiB * 1024))) {
    // No swap to hide in, and the whole side ends when one of it is
    // ended for memory.
    WriteText(side.group + "/memory.swap.max", "0");
    WriteText(side.group + "/memory.oom.group", "1");
  }
  if (setup.processLimit > 0) {
    // The first process counts too.
    WriteText(side.group + "/pids.max", std::to_string(setup.processLimit + 1));
  }
}

// Whether this process is root of the machine, not only of a user
// namespace it runs in (where other users' ids cannot be taken).
bool MachineRoot() {
  if (geteuid() != 0) return false;
  std::string map;
  if (!ReadText("/proc/self/uid_map", &map)) return true;
  std::istringstream fields(map);
  long long inside = -1, outside = -1, count = 0;
  fields >> inside >> outside >> count;
  return inside == 0 && outside == 0 && count == 4294967295LL;
}

// The contestant's sandbox as its setup asks for it.
sandbox::Plan BoxFor(const SideSetup& setup) {
  sandbox::Plan box;
  box.program = setup.program;
  box.memoryLimitKiB = setup.memoryLimitKiB;
  box.fileLimitKiB = setup.fileLimitKiB;
  box.processLimit = setup.processLimit;
  box.newUser = !MachineRoot();
  box.userId = setup.userId;
  box.groupId = setup.groupId;
  box.outerUid = geteuid();
  box.outerGid = getegid();
  return box;
}

}  // namespace

TestOutcome RunSides(const TestPlan& plan) {
  TestOutcome outcome;
  RunOutcome& run = outcome.run;
  SideRun sides[2];
  SideRun& contestant = sides[0];
  SideRun& jury = sides[1];
  contestant.start.setup = &plan.contestant;
  contestant.start.contestant = true;
  jury.start.setup = &plan.jury;

  // What keeps the contestant apart, decided before anything starts.
  const SideSetup& setup = plan.contestant;
  sandbox::Plan& box = contestant.start.plan;
  box = BoxFor(setup);
  if (setup.isolation != Isolation::None) {
    std::string missing = sandbox::Missing(box);
    if (!missing.empty() && setup.isolation == Isolation::Full) {
      run.startError = "--isolation full cannot be had here: " + missing;
      return outcome;
    }
    contestant.start.isolated = missing.empty();
  }

  // A program that is not there, or no file, is the contestant's fault:
  // told as exec would tell it, before its sandbox is made for nothing.
  int notStarted = 0;
  if (contestant.start.isolated) {
    int file = open(setup.program.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (file < 0) {
      notStarted = errno;
    } else if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
      notStarted = EACCES;
    }
    if (file >= 0) close(file);
  }

  std::vector<std::string> groups;
  MakeGroups(&contestant.group, &jury.group);
  for (SideRun* side : {&contestant, &jury}) {
    if (!side->group.empty()) groups.push_back(side->group);
  }
  // Where the group counts the contestant's processes, it alone keeps the
  // limit: a refusal there is seen, one by a resource limit is not.
  if (!contestant.group.empty() && Exists(contestant.group + "/pids.max")) {
    box.processLimit = 0;
  }
  outcome.isolation =
      contestant.start.isolated ? sandbox::Describe(box) : std::string("none");
  if (!contestant.group.empty() && Exists(contestant.group + "/pids.max") &&
      setup.processLimit > 0) {
    outcome.isolation +=
        "; " + std::to_string(setup.processLimit) + " processes (pids.max)";
  }
  // Where mirb-judge itself is killed, the jury's first process ends and
  // removes the groups: no process of its own is needed for it.
  if (!jury.group.empty()) {
    jury.start.keepGroups = groups;
    jury.start.home = jury.group.substr(0, jury.group.rfind('/'));
  }
  int groupFds[2] = {-1, -1};
  for (int index = 0; index < 2; ++index) {
    SideRun& side = sides[index];
    if (side.group.empty()) continue;
    side.start.group = side.group;
    SetGroupLimits(side);
    side.memoryController = Exists(side.group + "/memory.max") &&
                            side.start.setup->memoryLimitKiB > 0;
    side.freezable = Exists(side.group + "/cgroup.freeze");
    groupFds[index] =
        open(side.group.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (contestant.memoryController) outcome.isolation += "; memory.max";

  int toContestant[2], toJury[2], juryError[2];
  int contestantMessages[2], juryMessages[2];
  int contestantControl[2], juryControl[2];
  int* pipes[] = {toContestant,       toJury,       juryError,
                  contestantMessages, juryMessages, contestantControl,
                  juryControl};
  for (int* ends : pipes) ends[0] = ends[1] = -1;
  auto closeAll = [&] {
    for (int* ends : pipes) {
      for (int index = 0; index < 2; ++index) {
        if (ends[index] >= 0) close(ends[index]);
        ends[index] = -1;
      }
    }
    for (int& fd : groupFds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  };
  for (int* ends : pipes) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
      run.startError = "cannot make the run's pipes: " + ErrorText(errno);
      closeAll();
      RemoveGroups(groups);
      return outcome;
    }
  }
  contestant.start.input = toContestant[0];
  contestant.start.output = toJury[1];
  contestant.start.messages = contestantMessages[1];
  contestant.start.control = contestantControl[0];
  jury.start.input = toJury[0];
  jury.start.output = toContestant[1];
  jury.start.error = juryError[1];
  jury.start.messages = juryMessages[1];
  jury.start.control = juryControl[0];
  contestant.start.argv = {
      contestant.start.isolated ? sandbox::ProgramInside(box) : setup.program};
  jury.start.argv = {plan.jury.program};
  jury.start.argv.insert(jury.start.argv.end(), plan.jury.arguments.begin(),
                         plan.jury.arguments.end());

  run.startedAtMs = MonotonicMs();
  pid_t judge = getpid();
  for (int index = 0; index < 2; ++index) {
    SideRun& side = sides[index];
    if (index == 0 && notStarted != 0) {
      side.report.startError = ErrorText(notStarted);
      side.report.endedAtUs = MonotonicUs();
      side.programEnded = side.firstEnded = true;
      continue;
    }
    std::uint64_t flags =
        side.start.isolated ? sandbox::CloneFlags(side.start.plan) : 0;
    pid_t pid =
        Clone(flags, groupFds[index], &side.pidfd, &side.start.waitForGo);
    if (pid == 0) RunFirstProcess(&side.start, judge);
    if (pid < 0) {
      run.startError = "cannot start the " +
                       std::string(index == 0 ? "contestant" : "jury") +
                       "'s side: " + ErrorText(errno);
      for (SideRun& each : sides) {
        if (each.first > 0) kill(each.first, SIGKILL);
        if (each.first > 0) waitpid(each.first, nullptr, 0);
      }
      closeAll();
      RemoveGroups(groups);
      return outcome;
    }
    side.first = pid;
    side.startedAtUs = MonotonicUs();
    if (side.start.waitForGo) {
      if (!WriteText(side.group + "/cgroup.procs", std::to_string(pid))) {
        side.group.clear();
      }
      ssize_t sent = write(side.start.control == contestant.start.control
                               ? contestantControl[1]
                               : juryControl[1],
                           "g", 1);
      (void)sent;
    }
    side.report.started = true;
  }
  // mirb-judge keeps each side's output (until its program is seen to end)
  // and the ends it talks to the first processes through; nothing else.
  contestant.held = contestant.firstEnded ? -1 : toJury[1];
  jury.held = toContestant[1];
  if (contestant.held < 0) close(toJury[1]);
  contestant.messages = contestantMessages[0];
  jury.messages = juryMessages[0];
  contestant.control = contestantControl[1];
  jury.control = juryControl[1];
  int errorRead = juryError[0];
  for (int fd : {toContestant[0], toJury[0], juryError[1],
                 contestantMessages[1], juryMessages[1], contestantControl[0],
                 juryControl[0], groupFds[0], groupFds[1]}) {
    if (fd >= 0) close(fd);
  }
  for (SideRun& side : sides) {
    struct stat held = {};
    if (fstat(side.held, &held) == 0) side.heldInode = held.st_ino;
    fcntl(side.messages, F_SETFL, O_NONBLOCK);
  }
  fcntl(errorRead, F_SETFL, O_NONBLOCK);
  run.started = true;

  int events = epoll_create1(EPOLL_CLOEXEC);
  int wall = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  int watch = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  sigset_t ends = Waited;
  sigdelset(&ends, SIGCHLD);
  int signals = signalfd(-1, &ends, SFD_CLOEXEC);
  enum Source : std::uint64_t {
    kContestantMessages,
    kJuryMessages,
    kContestantExit,
    kJuryExit,
    kContestantCpu,
    kJuryCpu,
    kWall,
    kWatch,
    kSignals,
    kJuryError,
    kContestantEvents,
  };
  auto add = [&](int fd, std::uint64_t source) {
    if (fd < 0) return;
    struct epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = source;
    epoll_ctl(events, EPOLL_CTL_ADD, fd, &event);
  };
  add(contestant.messages, kContestantMessages);
  add(jury.messages, kJuryMessages);
  add(contestant.pidfd, kContestantExit);
  add(jury.pidfd, kJuryExit);
  add(wall, kWall);
  add(watch, kWatch);
  add(signals, kSignals);
  add(errorRead, kJuryError);
  if (!contestant.group.empty()) {
    if (contestant.memoryController) {
      contestant.memoryEvents = OpenEvents(contestant.group + "/memory.events");
    }
    if (plan.contestant.processLimit > 0) {
      contestant.pidsEvents = OpenEvents(contestant.group + "/pids.events");
    }
    for (int fd : {contestant.memoryEvents, contestant.pidsEvents}) {
      if (fd < 0) continue;
      struct epoll_event event = {};
      event.events = EPOLLPRI;
      event.data.u64 = kContestantEvents;
      epoll_ctl(events, EPOLL_CTL_ADD, fd, &event);
    }
  }
  for (int index = 0; index < 2; ++index) {
    SideRun& side = sides[index];
    if (side.start.setup->cpuLimitMs <= 0) continue;
    side.cpuTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    add(side.cpuTimer, index == 0 ? kContestantCpu : kJuryCpu);
    ArmTimer(side.cpuTimer,
             side.start.setup->cpuLimitMs * 1000 / Processors() / 2 + 1);
  }
  ArmTimer(wall, plan.wallLimitMs * 1000);
  {
    struct itimerspec every = {};
    every.it_interval.tv_nsec = kWatchMs * 1000000L;
    every.it_value.tv_nsec = kWatchMs * 1000000L;
    timerfd_settime(watch, 0, &every, nullptr);
  }

  std::string errorTail;
  bool errorOpen = true;
  auto readError = [&] {
    char buffer[16384];
    for (;;) {
      ssize_t count = read(errorRead, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count == 0) {
        errorOpen = false;
        epoll_ctl(events, EPOLL_CTL_DEL, errorRead, nullptr);
      }
      if (count <= 0) return;
      errorTail.append(buffer, static_cast<std::size_t>(count));
      if (errorTail.size() > 2 * kErrorTailBytes) {
        errorTail.erase(0, errorTail.size() - kErrorTailBytes);
      }
    }
  };
  auto stopRun = [&](std::int64_t now) {
    if (run.stoppedAtUs != 0) return;
    run.stoppedAtUs = MonotonicUs();
    run.wallMs = now - run.startedAtMs;
    for (SideRun& side : sides) {
      if (!side.programEnded) side.report.endedByRun = true;
      AskToEnd(&side);
    }
  };

  while (!contestant.firstEnded || !jury.firstEnded) {
    struct epoll_event ready[16];
    int timeout = -1;
    for (SideRun& side : sides) {
      if (side.endAsked && !side.firstEnded) timeout = 5;
    }
    int count = epoll_wait(events, ready, 16, timeout);
    std::int64_t now = MonotonicMs();
    for (int index = 0; index < count; ++index) {
      switch (ready[index].data.u64) {
        case kContestantMessages:
        case kJuryMessages:
        case kContestantExit:
        case kJuryExit: {
          std::uint64_t source = ready[index].data.u64;
          SideRun& side =
              source == kContestantMessages || source == kContestantExit
                  ? contestant
                  : jury;
          bool there = ReadMessages(&side);
          if (there &&
              (source == kContestantMessages || source == kJuryMessages)) {
            break;
          }
          // Its first process has gone, or is going: its pipe has ended.
          struct rusage usage = {};
          int status = 0;
          if (side.firstEnded || wait4(side.first, &status, there ? WNOHANG : 0,
                                       &usage) != side.first) {
            break;
          }
          side.firstEnded = true;
          if (side.pidfd >= 0) {
            epoll_ctl(events, EPOLL_CTL_DEL, side.pidfd, nullptr);
          }
          epoll_ctl(events, EPOLL_CTL_DEL, side.messages, nullptr);
          if (!side.reportedFigures) {
            side.reapedCpuUs = Micro(usage.ru_utime) + Micro(usage.ru_stime);
            side.reapedPeakKiB = usage.ru_maxrss;
          }
          if (!side.programEnded) {
            // Its first process went without a word: the side was ended
            // from outside.
            side.programEnded = true;
            side.report.end = End::Signal;
            side.report.code = SIGKILL;
            side.report.endedAtUs = MonotonicUs();
          }
          Release(&side);
          break;
        }
        case kContestantCpu:
          DrainTimer(contestant.cpuTimer);
          LookAtCpu(&contestant);
          break;
        case kJuryCpu:
          DrainTimer(jury.cpuTimer);
          LookAtCpu(&jury);
          break;
        case kWall:
          DrainTimer(wall);
          if (run.stoppedAtUs == 0) {
            run.wallLimitHit = true;
            stopRun(now);
          }
          break;
        case kWatch:
          DrainTimer(watch);
          for (SideRun& side : sides) Watch(&side);
          break;
        case kSignals: {
          struct signalfd_siginfo info;
          if (read(signals, &info, sizeof info) == sizeof info &&
              run.interruptedBy == 0) {
            run.interruptedBy = static_cast<int>(info.ssi_signo);
            stopRun(now);
          }
          break;
        }
        case kJuryError:
          readError();
          break;
        case kContestantEvents:
          LookAtEvents(&contestant);
          break;
      }
    }
    // A side asked to end that does not: its first process is ended, and
    // with it (in a PID namespace) all of the side.
    for (SideRun& side : sides) {
      if (side.endAsked && !side.firstEnded &&
          now - side.endAskedAtMs > kEndGraceMs) {
        KillGroup(side.group);
        kill(side.first, SIGKILL);
      }
    }
  }
  if (run.wallMs == 0) run.wallMs = MonotonicMs() - run.startedAtMs;

  // Nothing of the run outlives it, whether it ended by itself or not.
  for (SideRun& side : sides) KillGroup(side.group);
  // What the jury's side last said; its writers are gone.
  if (errorOpen) readError();
  if (errorTail.size() > kErrorTailBytes) {
    errorTail.erase(0, errorTail.size() - kErrorTailBytes);
  }
  outcome.juryError = errorTail;

  for (SideRun& side : sides) {
    SideReport& report = side.report;
    if (side.setupFailed) {
      run.started = false;
      run.startError = "cannot isolate the contestant: " + side.setupError;
    }
    // What the side's first process reaped is the programs' own time, as
    // wait4 gives it; the group's also covers what the system reaped for
    // them (a program that ignores SIGCHLD), and holds the first process's
    // own (the sandbox it made), taken off where it told it. The larger.
    report.cpuMs = side.reapedCpuUs / 1000;
    if (!side.group.empty()) {
      std::int64_t usage = SideCpuUs(side, false);
      if (usage / 1000 > report.cpuMs) report.cpuMs = usage / 1000;
    }
    report.memoryKiB = side.reapedPeakKiB > side.polledPeakKiB
                           ? side.reapedPeakKiB
                           : side.polledPeakKiB;
    std::int64_t peak = 0;
    if (!side.group.empty() &&
        ReadNumberFile(side.group + "/memory.peak", &peak)) {
      report.memoryKiB = peak / 1024;
    }
    std::int64_t kills = 0;
    if (!side.group.empty() &&
        ReadKeyed(side.group + "/memory.events", "oom_kill", &kills) &&
        kills > 0) {
      report.memoryLimitHit = true;
    }
    std::int64_t refused = 0;
    if (side.pidsEvents >= 0 &&
        ReadKeyed(side.group + "/pids.events", "max", &refused) &&
        refused > 0) {
      report.processLimitHit = true;
    }
    if (report.end == End::Signal && report.code == SIGXCPU) {
      report.cpuLimitHit = true;
    }
    outcome.contestantReported = outcome.juryReported = true;
  }
  outcome.contestant = contestant.report;
  outcome.jury = jury.report;

  for (SideRun& side : sides) {
    for (int fd : {side.pidfd, side.messages, side.control, side.cpuTimer,
                   side.memoryEvents, side.pidsEvents, side.groupEvents}) {
      if (fd >= 0) close(fd);
    }
    Release(&side);
  }
  for (int fd : {errorRead, events, wall, watch, signals}) {
    if (fd >= 0) close(fd);
  }
  RemoveGroups(groups);
  // Whatever a side left that escaped its first process (without a group
  // and a namespace) was reaped by mirb-judge, the subreaper.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return outcome;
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
std::string IsolationMissing(const SideSetup& setup) {
  return sandbox::Missing(BoxFor(setup));
}

}  // namespace jsys
