// Run inside the sandbox as the contestant: prints what it can see and do,
// one "key: value" line each, for the test to judge from outside.
//
//   probe [HOST_PATH...]   each HOST_PATH is reported as seen or not
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

// strerrordesc_np gives the text untranslated, whatever the locale. The filling loop at the end of
// main compares against such a text, so it must not vary.
std::string Errno(int error) {
  return error == 0 ? "ok" : strerrordesc_np(error);
}

// Goes through a set because readdir has no fixed order, and the test needs the same line each
// time. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const char* folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return names;
  std::set<std::string> sorted;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") sorted.insert(name);
  }
  closedir(dir);
  return std::vector<std::string>(sorted.begin(), sorted.end());
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : " ") + name;
  return text;
}

// Creates `path` and writes `bytes` to it; the error that stopped it and
// how much went in.
std::string Fill(const std::string& path, long bytes, long* written) {
  *written = 0;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return Errno(errno);
  std::vector<char> block(4096, 'x');
  int error = 0;
  while (*written < bytes) {
    ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) {
      // A write that takes nothing sets no errno, so it is counted as a full disk.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    *written += n;
  }
  close(fd);
  return Errno(error);
}

// Starts children that wait until the process limit refuses one.
int Forks() {
  // Counts the children that did start; 64 is the end of the attempt if nothing refuses one.
  int started = 0;
  std::string error = "ok";
  for (; started < 64; ++started) {
    pid_t child = fork();
    if (child == 0) {
      // The child stays alive so that it keeps counting against the process limit.
      pause();
      _exit(0);
    }
    if (child < 0) {
      error = Errno(errno);
      break;
    }
  }
  // endl flushes now, because the signal below also ends this process and would take a buffered
  // line with it.
  std::cout << "forks: " << started << " " << error << std::endl;
  // Its process group must be its own, not the caller's.
  kill(0, SIGKILL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--forks") return Forks();
  // By default this signal ends a process that writes past its file size limit. Ignored, the write
  // fails instead and Fill can report the error.
  signal(SIGXFSZ, SIG_IGN);
  // With a size of 0 getgroups only returns how many supplementary groups there are.
  std::cout << "uid: " << getuid() << "\ngid: " << getgid()
            << "\ngroups: " << getgroups(0, nullptr) << "\n";
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // rfind from position 0 tests for a prefix. A line such as "NoNewPrivs:\t1" is printed as
      // "NoNewPrivs: 1", with the tab taken off.
      if (line.rfind("Cap", 0) == 0 || line.rfind("NoNewPrivs", 0) == 0) {
        std::string::size_type colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        std::cout << line.substr(0, colon) << ": " << value << "\n";
      }
    }
  }
  std::cout << "own process group: " << (getpgid(0) == getpid() ? "yes" : "no")
            << "\n";
  // Listed through a descriptor of its own, which is left out.
  std::vector<std::string> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && name != std::to_string(dirfd(dir))) {
        fds.push_back(name);
      }
    }
    closedir(dir);
  }
  std::cout << "fds: " << Joined(fds) << "\n";
  std::cout << "pid: " << getpid() << "\nppid: " << getppid() << "\n";
  std::vector<std::string> processes;
  for (const std::string& name : Names("/proc")) {
    // The entries of /proc named by digits alone are the processes that can be seen from here.
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      processes.push_back(name);
    }
  }
  std::cout << "processes: " << Joined(processes) << "\n";
  char host[256] = {};
  // One byte less than the buffer, so that a cut name still ends in a zero.
  gethostname(host, sizeof host - 1);
  std::cout << "hostname: " << host << "\n";
  std::cout << "root: " << Joined(Names("/")) << "\n";
  std::cout << "dev: " << Joined(Names("/dev")) << "\n";
  std::cout << "etc: " << Joined(Names("/etc")) << "\n";
  char cwd[4096] = {};
  std::cout << "cwd: " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  for (int i = 1; i < argc; ++i) {
    struct stat seen;
    // "ok" means that the path can be seen from inside; otherwise the reason is printed.
    std::cout << "host " << argv[i] << ": "
              << Errno(stat(argv[i], &seen) == 0 ? 0 : errno) << "\n";
  }
  for (const char* folder :
       {"/", "/usr", "/etc", "/dev", "/box", "/tmp", "/dev/shm"}) {
    std::string path = std::string(folder) + "/probe-file";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    std::cout << "create " << folder << ": " << Errno(fd < 0 ? errno : 0)
              << "\n";
    if (fd >= 0) {
      close(fd);
      // Takes the file away again, so that it neither shows up nor uses space later.
      unlink(path.c_str());
    }
  }
  for (const char* target : {"/usr", "/box", "/proc", "/"}) {
    // MNT_DETACH also takes a busy mount, so being in use is no reason for a refusal.
    int result = umount2(target, MNT_DETACH);
    std::cout << "umount " << target << ": " << Errno(result ? errno : 0)
              << "\n";
  }
  int result = mount("none", "/tmp", "tmpfs", 0, nullptr);
  std::cout << "mount tmpfs: " << Errno(result ? errno : 0) << "\n";
  {
    int fd = open("/dev/null", O_WRONLY);
    // && stops at a failed open, so errno is that of the step that failed. /dev/full opens
    // normally but answers each write with "No space left on device".
    std::cout << "write /dev/null: "
              << Errno(fd >= 0 && write(fd, "x", 1) == 1 ? 0 : errno) << "\n";
    if (fd >= 0) close(fd);
    fd = open("/dev/full", O_WRONLY);
    std::cout << "write /dev/full: "
              << Errno(fd >= 0 && write(fd, "x", 1) == 1 ? 0 : errno) << "\n";
    if (fd >= 0) close(fd);
    char byte;
    fd = open("/dev/urandom", O_RDONLY);
    std::cout << "read /dev/urandom: "
              << Errno(fd >= 0 && read(fd, &byte, 1) == 1 ? 0 : errno) << "\n";
    if (fd >= 0) close(fd);
  }
  // One file past the file limit, then files in each private folder until
  // they are full: together they share one bound.
  long written = 0;
  std::string error = Fill("/box/big", 64L << 20, &written);
  std::cout << "file limit: " << error << " after " << written << "\n";
  // Gives the space back before the folders are filled.
  unlink("/box/big");
  long total = 0;
  // Takes the folders in turn: file 0 in /tmp, 1 in /dev/shm, 2 in /box, 3 in /tmp again. The
  // files stay, so their sizes add up. One that stops at the file limit has a different error, and
  // the loop goes on with the next.
  for (int i = 0; error != "No space left on device" && i < 4096; ++i) {
    const char* folder = i % 3 == 0 ? "/tmp" : i % 3 == 1 ? "/dev/shm" : "/box";
    error = Fill(std::string(folder) + "/fill" + std::to_string(i), 64L << 20,
                 &written);
    total += written;
  }
  std::cout << "private space: " << error << " after " << total << "\n";
  return 0;
}
