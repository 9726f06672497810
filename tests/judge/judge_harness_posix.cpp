/*
 * Runs one program at a time as a child process and reports how it ended and what it left behind.
 * Run builds an environment with a tag unique to the run, forks, sets up signals, descriptors and
 * perhaps a terminal in the child, polls until it ends or its time is up, gathers the results,
 * calls the caller's examine, and then cleans up. Descendants are found by looking for the tag in
 * /proc, control groups by the child's process id in their names. The tag, temporary folder and
 * process id of the latest run sit in globals, through which ProcessesOfRun and LeftOfRun answer
 * from inside the callbacks, so two runs must not overlap.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "judge_harness.h"

extern char** environ;

namespace jharness {

namespace {

// Marks every process of one run: all of them inherit it, whatever they
// do to their session or group, so the harness finds them by it.
const char kTagName[] = "JC_RUN_TAG";

// Reads until the stream ends instead of asking for the size first, because files under /proc
// report a size of zero. A file that cannot be opened gives an empty string, which callers take as
// "nothing there".
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// mkstemp overwrites the X's in place, so it gets a writable, null-terminated copy. The file stays
// after the descriptor is closed; the child in Run later opens it by name, without O_CREAT.
std::string TemporaryFile(const char* prefix) {
  std::string pattern = std::string("/tmp/mirb-jt-") + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name.data();
}

// Falls back to /tmp itself when no folder can be made; Run checks for that value before it
// removes the folder.
std::string TemporaryFolder() {
  char name[] = "/tmp/mirb-jt-tmp-XXXXXX";
  return mkdtemp(name) != nullptr ? name : "/tmp";
}

// Returns 0 even when remove fails, since any other value would stop nftw and leave the rest of
// the tree.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// FTW_DEPTH hands over a folder's contents before the folder, which must be empty to be removed.
// FTW_PHYS does not follow symbolic links, so a link goes but its target stays.
void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return names;
  while (dirent* entry = readdir(entries)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(entries);
  return names;
}

// The state letter follows the program name in parentheses, and that name may itself hold spaces
// or a ")". Hence the search from the end: in "41 (a) b) S 1" the last ")" is the right one, and
// two places on stands S. Gives 0 when the process is already gone.
char State(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// Live processes, not yet ended, whose environment holds the tag.
std::vector<pid_t> Tagged(const std::string& tag) {
  std::string wanted = std::string(kTagName) + "=" + tag;
  std::vector<pid_t> found;
  for (const std::string& name : Entries("/proc")) {
    // Names that are not numbers, such as "self", come out of atol as 0 and are skipped.
    pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid <= 0 || pid == getpid()) continue;
    std::string environment =
        ReadAll("/proc/" + std::to_string(pid) + "/environ");
    // The match has to fill a whole null-separated entry, or the tag "jt-5-1" would also be found
    // in a process tagged "jt-5-12".
    std::size_t at = environment.find(wanted);
    bool whole = at != std::string::npos &&
                 (at == 0 || environment[at - 1] == 0) &&
                 (at + wanted.size() == environment.size() ||
                  environment[at + wanted.size()] == 0);
    // Read after the environment, so a process that vanished in between gives 0 and is dropped.
    // Zombies are left out because they cannot be killed again and may wait long for their parent.
    char state = State(pid);
    if (whole && state != 'Z' && state != 'X' && state != 0) {
      found.push_back(pid);
    }
  }
  return found;
}

std::string ProgramPath(pid_t pid) {
  std::vector<char> name(4096);
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not null-terminate, so the string is built from the returned size.
  ssize_t size = readlink(link.c_str(), name.data(), name.size());
  return size > 0 ? std::string(name.data(), static_cast<std::size_t>(size))
                  : "?";
}

// The folder of the version 2 hierarchy that groups of this process's own
// group go in; empty where there is none.
std::string GroupParent() {
  // In a line such as "35 24 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw", the type comes right
  // after " - " and the mount point is the fifth field. Optional fields before the dash vary in
  // number, so the two halves are parsed apart.
  std::istringstream mounts(ReadAll("/proc/self/mountinfo"));
  std::string mount;
  for (std::string line; std::getline(mounts, line);) {
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    after >> type;
    if (type != "cgroup2") continue;
    std::istringstream before(line.substr(0, dash));
    std::string id, parent, device, root;
    before >> id >> parent >> device >> root >> mount;
    break;
  }
  if (mount.empty()) return mount;
  std::istringstream groups(ReadAll("/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);) {
    // The version 2 entry is the one starting "0::". "0::/a/b" gives the mount point plus "/a/b";
    // for "0::/" the mount point is returned alone, to avoid a doubled slash later.
    if (line.compare(0, 3, "0::") == 0) {
      std::string own = line.substr(3);
      return own == "/" ? mount : mount + own;
    }
  }
  return std::string();
}

// Groups whose names start with `prefix`, beside the test's own.
std::vector<std::string> GroupsNamed(const std::string& prefix) {
  std::vector<std::string> found;
  std::string parent = GroupParent();
  if (parent.empty()) return found;
  for (const std::string& name : Entries(parent)) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(parent + "/" + name);
    }
  }
  return found;
}

// Groups mirb-judge with process id `pid` made beside the test's own.
std::vector<std::string> GroupsOf(pid_t pid) {
  // The closing dash keeps process 12 from claiming the groups of process 123.
  return GroupsNamed("mirb-judge-" + std::to_string(pid) + "-");
}

// Scans again after each round of kills, because a process may fork between the scan and its own
// death, and the child inherits the tag. Gives up after 50 rounds, about half a second of
// sleeping.
void EndTagged(const std::string& tag) {
  for (int pass = 0; pass < 50; ++pass) {
    std::vector<pid_t> left = Tagged(tag);
    if (left.empty()) return;
    for (pid_t pid : left) kill(pid, SIGKILL);
    usleep(10000);
  }
}

void EndGroups(const std::vector<std::string>& groups) {
  for (const std::string& group : groups) {
    // Writing 1 to cgroup.kill ends every process in the group and below it. They take a moment to
    // go, and rmdir reports EBUSY until then, so it is retried for about a second; any other error
    // ends the attempts at once.
    std::ofstream(group + "/cgroup.kill") << "1";
    for (int attempt = 0;
         attempt < 100 && rmdir(group.c_str()) != 0 && errno == EBUSY;
         ++attempt) {
      usleep(10000);
    }
  }
}

// Counter separates the tags of runs within one test process; the process id in the tag separates
// test processes.
int Counter;
std::string CurrentTag;
std::string CurrentTemporary;
pid_t CurrentJudge = 0;

}  // namespace

// The comparison is with the resolved target of /proc/<pid>/exe, so a `program` given through a
// symbolic link does not match.
std::vector<unsigned long> ProcessesOfRun(const std::string& program) {
  std::vector<unsigned long> found;
  for (pid_t pid : Tagged(CurrentTag)) {
    if (program.empty() || ProgramPath(pid) == program) {
      found.push_back(static_cast<unsigned long>(pid));
    }
  }
  return found;
}

// Temporary entries are bare names, while control groups come as full paths.
std::vector<std::string> LeftOfRun() {
  std::vector<std::string> left = Entries(CurrentTemporary);
  if (CurrentJudge > 0) {
    for (const std::string& group : GroupsOf(CurrentJudge)) {
      left.push_back(group);
    }
  }
  return left;
}

std::string ProgramOf(unsigned long id) {
  return ProgramPath(static_cast<pid_t>(id));
}

std::vector<std::string> JudgeGroups() { return GroupsNamed("mirb-judge-"); }

std::vector<std::string> EntriesOf(const std::string& folder) {
  return Entries(folder);
}

std::string JudgePath() { return harness::ProgramFolder() + "mirb-judge"; }

// Tries it out by making a group. The kernel fills a new group folder with its control files, so
// the presence of cgroup.kill also shows that EndGroups will be able to empty groups here.
bool GroupsWritable() {
  std::string parent = GroupParent();
  if (parent.empty()) return false;
  std::string probe = parent + "/mirb-jt-probe-" + std::to_string(getpid());
  if (mkdir(probe.c_str(), 0700) != 0) return false;
  bool usable = Exists(probe + "/cgroup.kill");
  rmdir(probe.c_str());
  return usable;
}

// Call this after `program` and `arguments` are final: both are folded into the shell command and
// then replaced. On failure the reason is returned and `launch` is unchanged.
std::string WithoutGroups(Launch* launch) {
  const char kUnshare[] = "/usr/bin/unshare";
  if (geteuid() != 0 || access(kUnshare, X_OK) != 0 ||
      access("/bin/bash", X_OK) != 0) {
    return "needs root, unshare and bash to make the control groups "
           "read-only";
  }
  // Inside single quotes the shell takes everything literally but the quote itself, which is
  // closed, escaped and reopened: it's becomes 'it'\''s'.
  auto quoted = [](const std::string& text) {
    std::string result = "'";
    for (char c : text)
      result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  };
  // The remount stays within the namespace that unshare -m makes. The final exec keeps the process
  // id Run forked, on which GroupsOf and the signals rely. Status 99 marks a failed remount.
  std::string command =
      "for m in $(findmnt -rn -t cgroup2 -o TARGET); do "
      "mount -o remount,bind,ro \"$m\" || exit 99; done; exec " +
      quoted(launch->program.empty() ? JudgePath() : launch->program);
  for (const std::string& argument : launch->arguments) {
    command += " " + quoted(argument);
  }
  launch->program = kUnshare;
  launch->arguments = {"-m", "/bin/bash", "-c", command};
  return "";
}

void MakeEmptyFolder(const std::string& path) {
  RemoveTree(path);
  // For "/a/b/c" this makes "/a", then "/a/b"; the search starts at 1 to pass the leading slash.
  // Parents that already exist make mkdir fail harmlessly.
  for (std::size_t at = path.find('/', 1); at != std::string::npos;
       at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool TerminalsAvailable() {
  int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool made = terminal >= 0 && grantpt(terminal) == 0 &&
              unlockpt(terminal) == 0 && ptsname(terminal) != nullptr;
  if (made) {
    // A name alone does not prove that the other end can be opened, so it is tried. O_NOCTTY keeps
    // it from becoming the test's own controlling terminal.
    int other = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    made = other >= 0;
    if (other >= 0) close(other);
  }
  if (terminal >= 0) close(terminal);
  return made;
}

Result Run(const Launch& launch) {
  Result result;
  std::string program = launch.program.empty() ? JudgePath() : launch.program;
  std::string name = launch.startedAs.empty() ? program : launch.startedAs;
  std::string tag =
      "jt-" + std::to_string(getpid()) + "-" + std::to_string(++Counter);
  CurrentTag = tag;
  std::string temporary = TemporaryFolder();
  CurrentTemporary = temporary;
  std::string outName = TemporaryFile("out");
  std::string errName = TemporaryFile("err");

  // The caller may override TMPDIR, but the tag is written last and so always wins. Inherited
  // entries with a key found here are dropped below, leaving one value per key.
  std::map<std::string, std::string> settings = {{"TMPDIR", temporary}};
  for (const auto& setting : launch.environment)
    settings[setting.first] = setting.second;
  settings[kTagName] = tag;
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) {
    std::string entry = *each;
    std::string key = entry.substr(0, entry.find('='));
    if (settings.count(key) == 0) environment.push_back(entry);
  }
  for (const auto& setting : settings) {
    environment.push_back(setting.first + "=" + setting.second);
  }
  // These pointers reach into the strings of `environment`, which must not grow from here on.
  // Building both arrays before the fork also spares the child any memory allocation.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  std::vector<std::string> items = {name};
  items.insert(items.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);

  // The terminal's two ends, raw so that what is typed into it is neither
  // echoed nor held back for a line.
  int terminal = -1;
  std::string terminalName;
  if (launch.terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name =
        terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0
            ? ptsname(terminal)
            : nullptr;
    if (name == nullptr) {
      result.err = "harness: no terminal\n";
      return result;
    }
    terminalName = name;
  }

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Its own group, so that the harness can end what overstays.
    if (launch.terminal) {
      // Also makes the child leader of a new process group, so kill(-pid) works in both branches;
      // a terminal can only become controlling for a session leader.
      setsid();
    } else {
      setpgid(0, 0);
    }
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // Ignored signals and the signal mask survive execve, so without this reset mirb-judge would
    // inherit the test's own. Signals that cannot be changed, such as SIGKILL, just make the call
    // fail.
    for (int signal = 1; signal < NSIG; ++signal) {
      action.sa_handler = SIG_DFL;
      sigaction(signal, &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    for (int signal : launch.ignoredSignals)
      sigaction(signal, &action, nullptr);
    sigset_t mask;
    if (launch.allBlocked) {
      sigfillset(&mask);
    } else {
      sigemptyset(&mask);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Setup failures leave with 126 and a failed execve with 127, which reach the test as
    // exitCode. _exit skips the exit handlers and buffers copied from the test.
    if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = launch.output == Output::Broken
                  ? open("/dev/full", O_WRONLY)
                  : open(outName.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errName.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(126);
    }
    if (launch.terminal) {
      // Opened by a session leader without one: its controlling terminal.
      int tty = open(terminalName.c_str(), O_RDWR);
      struct termios mode;
      if (tty < 0 || tcgetattr(tty, &mode) != 0) _exit(126);
      cfmakeraw(&mode);
      if (tcsetattr(tty, TCSANOW, &mode) != 0 || dup2(tty, 2) < 0) _exit(126);
      close(tty);
    }
    if (launch.errorClosed) close(2);
    if (!launch.extraFile.empty()) {
      int extra = open(launch.extraFile.c_str(), O_RDONLY);
      if (extra < 0 || dup2(extra, launch.extraFd) < 0) _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  CurrentJudge = pid;
  struct rusage usage = {};
  if (pid < 0) {
    result.err = "harness: cannot fork\n";
  } else {
    auto limit = start + std::chrono::seconds(launch.timeLimitSeconds);
    for (;;) {
      // Checked before the time limit, so a process found ended on the last look still counts as
      // ended.
      if (wait4(pid, &status, WNOHANG, &usage) == pid) {
        result.ended = true;
        result.peakKiB = usage.ru_maxrss;
        break;
      }
      if (std::chrono::steady_clock::now() >= limit) break;
      // The child has not been reaped yet, so its process id cannot have passed to another
      // process. `signalled` stops both further signals and further calls of `when`.
      if (!result.signalled && launch.when && launch.when()) {
        kill(pid, launch.signal);
        result.signalled = true;
      }
      usleep(2000);
    }
    if (!result.ended) {
      // The group first, then the child by itself, in case it was still on its way into its own
      // group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // Taken before `examine` and the clean-up, both of which could change what is left.
  for (pid_t left : Tagged(tag)) {
    result.leftover.push_back(std::to_string(left) + " " + ProgramPath(left));
  }
  std::vector<std::string> groups =
      pid > 0 ? GroupsOf(pid) : std::vector<std::string>();
  result.groupsLeft = groups;
  result.temporaryLeft = Entries(temporary);
  result.out = ReadAll(outName);
  result.err += ReadAll(errName);
  if (terminal >= 0) {
    // What mirb-judge and the programs wrote to it, from its other end;
    // what was typed into it, from its own end, still waiting there.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char block[4096];
    for (ssize_t n; (n = read(terminal, block, sizeof block)) > 0;) {
      result.err.append(block, static_cast<size_t>(n));
    }
    int tty = open(terminalName.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    for (ssize_t n; tty >= 0 && (n = read(tty, block, sizeof block)) > 0;) {
      result.typedIntoTerminal.append(block, static_cast<size_t>(n));
    }
    if (tty >= 0) close(tty);
    close(terminal);
  }
  if (launch.examine) launch.examine();

  // Whatever a failing case left goes now, so that it cannot spill into
  // the next: every process of the run, in whatever group, and its groups.
  if (pid > 0) kill(-pid, SIGKILL);
  EndTagged(tag);
  // Listed again now that the tagged processes are ended, so groups made since the first listing
  // go too.
  EndGroups(pid > 0 ? GroupsOf(pid) : groups);
  if (temporary != "/tmp") RemoveTree(temporary);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return result;
}

}  // namespace jharness
