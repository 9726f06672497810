// The contestant's sandbox on Linux.
//
// The new root is one tmpfs, bounded by the memory limit (plus the
// program's copy), mounted over /tmp of the private mount tree. Everything
// the contestant sees is a row of kRoot: host folders bound read-only,
// device files bound one by one, symlinks, and the three writable folders,
// which are bind mounts of the root's own folders so that they stay
// writable when the root itself is made read-only and share its one bound.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "judge/sandbox/sandbox.h"

namespace sandbox {

namespace {

// Where the new root is made before pivot_root: a folder every host has,
// hidden only inside the private mount tree.
constexpr const char* kNewRoot = "/tmp";

enum class Kind {
  System,    // a host folder read-only; a symlink on the host is made again
  File,      // a host file read-only
  Device,    // a host device file, writable
  Symlink,   // source is the link's text
  Writable,  // a folder of the root's tmpfs, owned by the contestant
  Proc,      // the PID namespace's own /proc
};

struct Row {
  const char* source;
  const char* target;
  Kind kind;
  unsigned mode;  // Writable: the folder's mode
  bool required;
};

// Everything the contestant's root holds besides the root itself, in the
// order it is made (a target's folder before what goes into it). No /etc
// as a whole: it can hold the judge's secrets. A dynamically linked
// program reads ld.so.cache (it still starts without, searching the
// default folders); python3 reads localtime.
constexpr Row kRoot[] = {
    // Optional too: a small host (a busybox system) may have none.
    {"/usr", "/usr", Kind::System, 0, false},
    {"/bin", "/bin", Kind::System, 0, false},
    {"/sbin", "/sbin", Kind::System, 0, false},
    {"/lib", "/lib", Kind::System, 0, false},
    {"/lib64", "/lib64", Kind::System, 0, false},
    {"/lib32", "/lib32", Kind::System, 0, false},
    {"/libx32", "/libx32", Kind::System, 0, false},
    {"/etc/ld.so.cache", "/etc/ld.so.cache", Kind::File, 0, false},
    {"/etc/localtime", "/etc/localtime", Kind::File, 0, false},
    {"/dev/null", "/dev/null", Kind::Device, 0, true},
    {"/dev/zero", "/dev/zero", Kind::Device, 0, true},
    {"/dev/full", "/dev/full", Kind::Device, 0, true},
    {"/dev/random", "/dev/random", Kind::Device, 0, true},
    {"/dev/urandom", "/dev/urandom", Kind::Device, 0, true},
    {"/proc/self/fd", "/dev/fd", Kind::Symlink, 0, true},
    {"/proc/self/fd/0", "/dev/stdin", Kind::Symlink, 0, true},
    {"/proc/self/fd/1", "/dev/stdout", Kind::Symlink, 0, true},
    {"/proc/self/fd/2", "/dev/stderr", Kind::Symlink, 0, true},
    {nullptr, "/dev/shm", Kind::Writable, 01777, true},
    {nullptr, "/tmp", Kind::Writable, 01777, true},
    {nullptr, "/box", Kind::Writable, 0755, true},
    {"proc", "/proc", Kind::Proc, 0, true},
};

// mount_setattr(2), declared here since older C libraries lack it.
struct MountAttr {
  std::uint64_t attrSet, attrClear, propagation, userNamespace;
};
constexpr std::uint64_t kAttrReadOnly = 0x1;
constexpr std::uint64_t kAttrNoSuid = 0x2;
constexpr std::uint64_t kAttrNoDev = 0x4;
constexpr std::uint64_t kAttrNoExec = 0x8;
constexpr long kMountSetattr = 442;  // the same on every architecture
constexpr long kCloseRange = 436;
constexpr unsigned kAtRecursive = 0x8000;

bool Fail(Failure* failure, const std::string& step, int error) {
  if (failure != nullptr) {
    failure->step = step;
    failure->error = error;
  }
  return false;
}

bool WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t written = write(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  errno = error;
  return written == static_cast<ssize_t>(text.size());
}

// The first line of a /proc/sys file; empty when it cannot be read.
std::string ReadLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string BaseName(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void InnerIds(const Plan& plan, uid_t* uid, gid_t* gid) {
  *uid = static_cast<uid_t>(plan.newUser ? kInnerId : plan.userId);
  *gid = static_cast<gid_t>(plan.newUser ? kInnerId : plan.groupId);
}

// Adds `set` to the mount at `path` (and the mounts under it when
// `recursive`). Where the kernel has no mount_setattr (before 5.12), a
// remount of the top mount only, which must repeat the flags the mount
// already has: a user namespace may not clear them.
bool Restrict(const std::string& path, std::uint64_t set, bool recursive) {
  MountAttr attr = {set, 0, 0, 0};
  if (syscall(kMountSetattr, AT_FDCWD, path.c_str(),
              recursive ? kAtRecursive : 0u, &attr, sizeof attr) == 0) {
    return true;
  }
  if (errno != ENOSYS) return false;
  struct statvfs now;
  if (statvfs(path.c_str(), &now) != 0) return false;
  unsigned long flags = MS_BIND | MS_REMOUNT;
  const struct {
    unsigned long have, flag;
  } kept[] = {{ST_RDONLY, MS_RDONLY},    {ST_NOSUID, MS_NOSUID},
              {ST_NODEV, MS_NODEV},      {ST_NOEXEC, MS_NOEXEC},
              {ST_NOATIME, MS_NOATIME},  {ST_NODIRATIME, MS_NODIRATIME},
              {ST_RELATIME, MS_RELATIME}};
  for (const auto& k : kept) {
    if (now.f_flag & k.have) flags |= k.flag;
  }
  if (set & kAttrReadOnly) flags |= MS_RDONLY;
  if (set & kAttrNoSuid) flags |= MS_NOSUID;
  if (set & kAttrNoDev) flags |= MS_NODEV;
  if (set & kAttrNoExec) flags |= MS_NOEXEC;
  return mount(nullptr, path.c_str(), nullptr, flags, nullptr) == 0;
}

// The folders above `target` inside the new root.
bool MakeParents(const std::string& target) {
  for (std::string::size_type slash = target.find('/', 1);
       slash != std::string::npos; slash = target.find('/', slash + 1)) {
    std::string folder = std::string(kNewRoot) + target.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool MakeEmptyFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// One row of kRoot; false with errno set. A missing optional source is no
// failure.
bool MakeRow(const Row& row, const Plan& plan) {
  const std::string at = std::string(kNewRoot) + row.target;
  if (!MakeParents(row.target)) return false;
  struct stat host;
  switch (row.kind) {
    case Kind::System:
      if (lstat(row.source, &host) != 0) return !row.required;
      if (S_ISLNK(host.st_mode)) {
        // Merged /usr: /bin is "usr/bin" on the host, and so here.
        std::vector<char> link(static_cast<size_t>(host.st_size) + 1);
        ssize_t length = readlink(row.source, link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) {
          if (length >= 0) errno = ENAMETOOLONG;
          return false;
        }
        return symlink(std::string(link.data(), length).c_str(), at.c_str()) ==
               0;
      }
      if (!S_ISDIR(host.st_mode)) return !row.required;
      if (mkdir(at.c_str(), 0755) != 0) return false;
      // Recursive: a user namespace refuses to bind a folder without the
      // mounts under it.
      if (mount(row.source, at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
          0) {
        return false;
      }
      return Restrict(at, kAttrReadOnly | kAttrNoSuid | kAttrNoDev, true);
    case Kind::File:
    case Kind::Device:
      if (stat(row.source, &host) != 0) return !row.required;
      if (!MakeEmptyFile(at)) return false;
      if (mount(row.source, at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return false;
      }
      return Restrict(at,
                      row.kind == Kind::File ? kAttrReadOnly | kAttrNoSuid |
                                                   kAttrNoDev | kAttrNoExec
                                             : kAttrNoSuid | kAttrNoExec,
                      false);
    case Kind::Symlink:
      return symlink(row.source, at.c_str()) == 0;
    case Kind::Writable: {
      uid_t uid;
      gid_t gid;
      InnerIds(plan, &uid, &gid);
      if (mkdir(at.c_str(), row.mode) != 0 ||
          chmod(at.c_str(), row.mode) != 0 ||
          chown(at.c_str(), uid, gid) != 0) {
        return false;
      }
      return mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    case Kind::Proc:
      // Before the old root goes: a user namespace may mount a proc only
      // while a proc with nothing mounted over it is in its tree.
      // Read-only: nothing there is the contestant's to write, and some of
      // it reaches past the sandbox (/proc/self/autogroup sets the priority
      // of the caller's whole session, which the contestant shares).
      if (mkdir(at.c_str(), 0555) != 0) return false;
      return mount(row.source, at.c_str(), "proc",
                   MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) == 0;
  }
  return false;
}

// Whether the contestant could start the program file as it stands: it
// may read and run it (as its owner, in a user namespace, or as anyone
// else), on a file system that lets programs run.
bool RunnableAsItStands(int from, const Plan& plan) {
  struct stat file;
  struct statvfs system;
  if (fstat(from, &file) != 0 || fstatvfs(from, &system) != 0 ||
      (system.f_flag & ST_NOEXEC) != 0 ||
      (file.st_mode & (S_ISUID | S_ISGID))) {
    return false;
  }
  // The bind goes through /proc, which a host may lack.
  struct stat named;
  if (stat(("/proc/self/fd/" + std::to_string(from)).c_str(), &named) != 0 ||
      named.st_ino != file.st_ino || named.st_dev != file.st_dev) {
    return false;
  }
  bool owner =
      plan.newUser && static_cast<std::int64_t>(file.st_uid) == plan.outerUid;
  mode_t wanted = owner ? (S_IRUSR | S_IXUSR) : (S_IROTH | S_IXOTH);
  return (file.st_mode & wanted) == wanted;
}

// The program into /box, under its own name: where the contestant may run
// it as it stands, the host's file itself, bound read-only (a bind costs
// far less than a copy of a large static program); otherwise a copy, mode
// 0755 and the contestant's, whatever it was on the host.
bool CopyProgram(int from, std::int64_t size, bool bind, const Plan& plan) {
  const std::string at =
      std::string(kNewRoot) + "/box/" + BaseName(plan.program);
  if (bind) {
    int place = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
    if (place < 0) return false;
    close(place);
    std::string source = "/proc/self/fd/" + std::to_string(from);
    if (mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        Restrict(at, kAttrReadOnly | kAttrNoSuid | kAttrNoDev, false)) {
      return true;
    }
    // Not bound read-only: refused, since the private folders have no
    // room for a copy then.
    umount2(at.c_str(), MNT_DETACH);
    return false;
  }
  int to = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (to < 0) return false;
  std::int64_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    ssize_t sent = sendfile(to, from, nullptr, static_cast<size_t>(left));
    if (sent < 0 && errno == EINTR) continue;
    ok = sent > 0;
    left -= sent;
  }
  uid_t uid;
  gid_t gid;
  InnerIds(plan, &uid, &gid);
  ok = ok && fchown(to, uid, gid) == 0 && fchmod(to, 0755) == 0;
  int error = errno;
  close(to);
  errno = error;
  return ok;
}

// Everything done, in kRoot's order, with the folder of the new root.
bool FillRoot(const Plan& plan, int program, std::int64_t size, bool bind,
              Failure* failure) {
  for (const Row& row : kRoot) {
    if (row.kind == Kind::Proc && plan.noProc) continue;
    if (!MakeRow(row, plan)) return Fail(failure, row.target, errno);
  }
  if (!CopyProgram(program, size, bind, plan)) {
    return Fail(failure, "copy of the program", errno);
  }
  if (!Restrict(kNewRoot, kAttrReadOnly, false)) {
    return Fail(failure, "read-only root", errno);
  }
  return true;
}

// A mount below /proc in this process's tree, if any: the kernel lets a
// user namespace mount a proc only where one is fully visible.
std::string ProcMask() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point.rfind("/proc/", 0) == 0) return point;
  }
  return "";
}

}  // namespace

std::string Missing(const Plan& plan) {
  if (plan.newUser) {
    if (ReadLine("/proc/sys/user/max_user_namespaces") == "0") {
      return "user namespaces are off (user.max_user_namespaces is 0)";
    }
    if (geteuid() != 0) {
      if (ReadLine("/proc/sys/kernel/unprivileged_userns_clone") == "0") {
        return "user namespaces are for root only "
               "(kernel.unprivileged_userns_clone is 0)";
      }
      if (ReadLine("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") ==
          "1") {
        return "AppArmor restricts user namespaces "
               "(kernel.apparmor_restrict_unprivileged_userns is 1)";
      }
    }
    if (plan.outerUid < 0 || plan.outerGid < 0) {
      return "the caller's ids for the user namespace are not known";
    }
    const std::string mask = plan.noProc ? "" : ProcMask();
    if (!mask.empty()) {
      return "the host's /proc has " + mask +
             " mounted over, so a user namespace may not mount its own /proc";
    }
    return "";
  }
  if (geteuid() != 0) return "not root, and no user namespace asked for";
  if (plan.userId <= 0 || plan.groupId <= 0) {
    return "no contestant user other than root is given";
  }
  return "";
}

std::uint64_t CloneFlags(const Plan& plan) {
  std::uint64_t flags =
      CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;
  if (plan.newUser) flags |= CLONE_NEWUSER;
  return flags;
}

bool BuildRoot(const Plan& plan, Failure* failure) {
  if (plan.newUser) {
    // The one id an unprivileged caller may map is its own; setgroups
    // must be refused first for the group map.
    const std::string uidMap =
        std::to_string(kInnerId) + " " + std::to_string(plan.outerUid) + " 1\n";
    const std::string gidMap =
        std::to_string(kInnerId) + " " + std::to_string(plan.outerGid) + " 1\n";
    if (!WriteFile("/proc/self/setgroups", "deny\n")) {
      return Fail(failure, "setgroups deny", errno);
    }
    if (!WriteFile("/proc/self/uid_map", uidMap)) {
      return Fail(failure, "uid_map", errno);
    }
    if (!WriteFile("/proc/self/gid_map", gidMap)) {
      return Fail(failure, "gid_map", errno);
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Fail(failure, "private mount tree", errno);
  }
  const std::string name = BaseName(plan.program);
  if (name.empty() || name == "." || name == "..") {
    return Fail(failure, "program name", EINVAL);
  }
  // Opened before the new root hides it: it may live in the host's /tmp.
  int program = open(plan.program.c_str(), O_RDONLY | O_CLOEXEC);
  if (program < 0) return Fail(failure, "open the program", errno);
  struct stat file;
  if (fstat(program, &file) != 0 || !S_ISREG(file.st_mode)) {
    int error = errno;
    close(program);
    return Fail(failure, "open the program", error == 0 ? EINVAL : error);
  }
  std::string options = "mode=0755";
  const bool bind = RunnableAsItStands(program, plan);
  if (plan.memoryLimitKiB > 0) {
    // The program's copy is not the contestant's to count.
    const std::int64_t copyKiB = bind ? 0 : (file.st_size + 4095) / 4096 * 4;
    options += ",size=" + std::to_string(plan.memoryLimitKiB + copyKiB) + "k";
  }
  if (mount("tmpfs", kNewRoot, "tmpfs", MS_NOSUID | MS_NODEV,
            options.c_str()) != 0) {
    int error = errno;
    close(program);
    return Fail(failure, "root tmpfs", error);
  }
  bool filled = FillRoot(plan, program, file.st_size, bind, failure);
  close(program);
  if (!filled) return false;
  // pivot_root(".", ".") puts the old root over the new one, from where it
  // is detached; no folder for it is needed.
  if (chdir(kNewRoot) != 0) return Fail(failure, "chdir new root", errno);
  if (syscall(SYS_pivot_root, ".", ".") != 0) {
    return Fail(failure, "pivot_root", errno);
  }
  if (umount2(".", MNT_DETACH) != 0) {
    return Fail(failure, "detach the old root", errno);
  }
  if (chdir("/") != 0) return Fail(failure, "chdir /", errno);
  if (sethostname("box", 3) != 0) return Fail(failure, "hostname", errno);
  return true;
}

bool EnterAsContestant(const Plan& plan, Failure* failure) {
  const struct {
    int resource;
    std::int64_t limit;  // 0: none
    std::int64_t unit;
    const char* step;
  } limits[] = {
      {RLIMIT_FSIZE, plan.fileLimitKiB, 1024, "RLIMIT_FSIZE"},
      {RLIMIT_NPROC, plan.processLimit, 1, "RLIMIT_NPROC"},
      {RLIMIT_CORE, -1, 0, "RLIMIT_CORE"},
  };
  for (const auto& l : limits) {
    if (l.limit == 0) continue;
    struct rlimit value;
    value.rlim_cur = value.rlim_max =
        l.limit < 0 ? 0 : static_cast<rlim_t>(l.limit * l.unit);
    if (setrlimit(l.resource, &value) != 0) {
      return Fail(failure, l.step, errno);
    }
  }
  // The bounding set first: dropping it needs CAP_SETPCAP, which the user
  // switch takes away.
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      return Fail(failure, "bounding set", errno);
    }
  }
  if (!plan.newUser) {
    if (plan.userId <= 0 || plan.groupId <= 0) {
      return Fail(failure, "contestant user", EINVAL);
    }
    const gid_t gid = static_cast<gid_t>(plan.groupId);
    const uid_t uid = static_cast<uid_t>(plan.userId);
    if (setgroups(0, nullptr) != 0) return Fail(failure, "setgroups", errno);
    if (setresgid(gid, gid, gid) != 0) return Fail(failure, "setresgid", errno);
    if (setresuid(uid, uid, uid) != 0) return Fail(failure, "setresuid", errno);
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) {
    return Fail(failure, "capset", errno);
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 &&
      errno != EINVAL) {
    return Fail(failure, "ambient capabilities", errno);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return Fail(failure, "no_new_privs", errno);
  }
  // A process group of its own: in a user namespace it is the caller's
  // user outside, and would otherwise share the caller's (kill(0)). No
  // controlling terminal, which could be made to type into the caller's
  // shell (TIOCSTI). Not a session of its own: that would put it in a
  // scheduling group of its own (autogroup), apart from the jury, which
  // makes every exchange with it slower where both share a processor.
  if (setpgid(0, 0) != 0) return Fail(failure, "setpgid", errno);
  for (int fd = 0; fd < 3; ++fd) {
    // Refused (ENOTTY) unless it is the terminal; the only way to reach
    // one: the root has no /dev/tty and no other descriptor is left.
    if (isatty(fd) && ioctl(fd, TIOCNOTTY) != 0 && errno != ENOTTY) {
      return Fail(failure, "leave the terminal", errno);
    }
  }
  if (chdir("/box") != 0) return Fail(failure, "chdir /box", errno);
  // Close-on-exec rather than closed: what the caller keeps to hear of a
  // refused exec still works, and nothing but 0-2 reaches the program.
  if (syscall(kCloseRange, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    if (errno != ENOSYS && errno != EINVAL) {
      return Fail(failure, "close_range", errno);
    }
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) {
      return Fail(failure, "RLIMIT_NOFILE", errno);
    }
    for (rlim_t fd = 3; fd < files.rlim_cur && fd < (1u << 20); ++fd) {
      int flags = fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  }
  return true;
}

std::string ProgramInside(const Plan& plan) {
  return "/box/" + BaseName(plan.program);
}

std::string Describe(const Plan& plan) {
  uid_t uid;
  gid_t gid;
  InnerIds(plan, &uid, &gid);
  std::string text = plan.newUser ? "user, " : "";
  text +=
      "pid, mount, network, ipc, uts namespaces; own root (system "
      "folders read-only; ";
  text += plan.noProc ? "no /proc; " : "";
  text += "/box, /tmp, /dev/shm private";
  if (plan.memoryLimitKiB > 0) {
    text += ", " + std::to_string(plan.memoryLimitKiB) + " KiB in all";
  }
  text += "); uid " + std::to_string(uid) + " gid " + std::to_string(gid);
  text += plan.newUser ? " inside (the caller's outside)" : "";
  text += "; no capabilities; no_new_privs; only fds 0-2";
  if (plan.fileLimitKiB > 0) {
    text += "; files up to " + std::to_string(plan.fileLimitKiB) + " KiB";
  }
  if (plan.processLimit > 0) {
    text += "; RLIMIT_NPROC " + std::to_string(plan.processLimit);
  }
  return text;
}

}  // namespace sandbox
