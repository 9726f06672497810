// The sandbox built for real: a probe runs inside it as the contestant and
// reports what it saw, judged here from outside. Each case runs as root
// switching to a contestant user, and in a user namespace (the only way
// when the tests run unprivileged).
#include "judge/sandbox/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boxed.h"

namespace {

// No login user's, and one for each test process: a process limit counts
// every process of the user on the machine, and CTest runs tests at once.
const std::int64_t kContestantId = 1900000000 + getpid();
constexpr std::int64_t kMemoryKiB = 16 * 1024;
constexpr std::int64_t kFileKiB = 1024;

struct Mode {
  const char* name;
  bool newUser;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

std::string OwnFolder() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string own(path, length > 0 ? static_cast<size_t>(length) : 0);
  return own.substr(0, own.find_last_of('/'));
}

std::string CurrentFolder() {
  char path[PATH_MAX] = {};
  return getcwd(path, sizeof path) ? path : "";
}

std::map<std::string, std::string> Lines(const std::string& output) {
  std::map<std::string, std::string> seen;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::string::size_type colon = line.find(": ");
    if (colon != std::string::npos) {
      seen[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return seen;
}

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

bool WriteFile(const std::string& path, const std::string& text, int mode) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

class Sandbox : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    plan_.memoryLimitKiB = kMemoryKiB;
    plan_.fileLimitKiB = kFileKiB;
    if (GetParam().newUser) {
      plan_.newUser = true;
      plan_.outerUid = getuid();
      plan_.outerGid = getgid();
    } else {
      plan_.userId = plan_.groupId = kContestantId;
    }
    std::string missing = sandbox::Missing(plan_);
    if (!missing.empty()) GTEST_SKIP() << "this host cannot: " << missing;
    char folder[] = "/tmp/mirb-sandbox-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    marker_ = folder_ + "/marker";
    ASSERT_TRUE(WriteFile(marker_, "host\n", 0644));
    probe_ = OwnFolder() + "/sandbox_probe";
  }
  void TearDown() override {
    if (!folder_.empty()) {
      std::string command = "rm -rf '" + folder_ + "'";
      EXPECT_EQ(system(command.c_str()), 0);
    }
  }
  // The program's exit code, with what went wrong in the message.
  int Run(const std::vector<std::string>& arguments,
          std::map<std::string, std::string>* seen) {
    boxed::Result result = boxed::Run(plan_, arguments);
    *seen = Lines(result.output);
    errors_ = result.errors;
    if (!WIFEXITED(result.status)) return -1;
    return WEXITSTATUS(result.status);
  }
  std::string InnerId() const {
    return std::to_string(GetParam().newUser ? sandbox::kInnerId
                                             : kContestantId);
  }

  sandbox::Plan plan_;
  std::string folder_, marker_, probe_, errors_;
};

TEST_P(Sandbox, ContestantSeesOnlyItsBox) {
  plan_.program = probe_;
  // A descriptor of the caller that is not close-on-exec must not reach it.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const std::vector<std::string> host = {
      CurrentFolder(), OwnFolder(), marker_, "/sys/fs/cgroup", "/home",
      "/etc/passwd",   "/work",     "/root", "/var",           "/run"};
  std::map<std::string, std::string> seen;
  int code = Run(host, &seen);
  close(leaked);
  ASSERT_EQ(code, 0) << errors_;

  EXPECT_EQ(seen["uid"], InnerId());
  EXPECT_EQ(seen["gid"], InnerId());
  // A user namespace that may not call setgroups keeps the caller's
  // supplementary groups (unmapped inside); as root they are dropped.
  EXPECT_EQ(seen["groups"],
            GetParam().newUser ? std::to_string(getgroups(0, nullptr)) : "0");
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
    EXPECT_EQ(seen[set], "0000000000000000") << set;
  }
  EXPECT_EQ(seen["NoNewPrivs"], "1");
  EXPECT_EQ(seen["own process group"], "yes");
  EXPECT_EQ(seen["fds"], "0 1 2");
  EXPECT_EQ(seen["pid"], "2");
  EXPECT_EQ(seen["ppid"], "1");
  EXPECT_EQ(seen["processes"], "1 2");
  EXPECT_EQ(seen["hostname"], "box");
  EXPECT_EQ(seen["cwd"], "/box");

  const std::set<std::string> allowed = {"bin",  "box",   "dev",   "etc",
                                         "lib",  "lib32", "lib64", "libx32",
                                         "proc", "sbin",  "tmp",   "usr"};
  std::set<std::string> root = Words(seen["root"]);
  for (const std::string& name : root) EXPECT_TRUE(allowed.count(name)) << name;
  for (const char* name : {"box", "dev", "proc", "tmp", "usr"}) {
    EXPECT_TRUE(root.count(name)) << name;
  }
  EXPECT_EQ(seen["dev"],
            "fd full null random shm stderr stdin stdout urandom zero");
  for (const std::string& name : Words(seen["etc"])) {
    EXPECT_TRUE(name == "ld.so.cache" || name == "localtime") << name;
  }
  for (const std::string& path : host) {
    EXPECT_EQ(seen["host " + path], "No such file or directory") << path;
  }

  for (const char* folder : {"/", "/usr", "/etc", "/dev"}) {
    EXPECT_EQ(seen[std::string("create ") + folder], "Read-only file system")
        << folder;
  }
  for (const char* folder : {"/box", "/tmp", "/dev/shm"}) {
    EXPECT_EQ(seen[std::string("create ") + folder], "ok") << folder;
  }
  for (const char* target : {"/usr", "/box", "/proc", "/"}) {
    EXPECT_EQ(seen[std::string("umount ") + target], "Operation not permitted")
        << target;
  }
  EXPECT_EQ(seen["mount tmpfs"], "Operation not permitted");
  EXPECT_EQ(seen["write /dev/null"], "ok");
  EXPECT_EQ(seen["write /dev/full"], "No space left on device");
  EXPECT_EQ(seen["read /dev/urandom"], "ok");

  EXPECT_EQ(seen["file limit"],
            "File too large after " + std::to_string(kFileKiB * 1024));
  // /box, /tmp and /dev/shm share one bound, the memory limit.
  const std::string kFull = "No space left on device after ";
  const std::string& space = seen["private space"];
  ASSERT_EQ(space.rfind(kFull, 0), 0u) << space;
  long long total = std::stoll(space.substr(kFull.size()));
  EXPECT_LE(total, kMemoryKiB * 1024);
  EXPECT_GE(total, kMemoryKiB * 1024 - 256 * 1024);
}

TEST_P(Sandbox, ProgramsRunWhateverTheirHostMode) {
  struct Case {
    const char* name;
    const char* text;  // the file's content; nullptr: the probe's copy
    const char* expected;
    const char* needs;  // a host file without which the case is skipped
  };
  const Case cases[] = {
      {"probe", nullptr, "", nullptr},
      {"script.sh", "#!/bin/sh\necho \"sh $(id -u) $(cat /proc/self/comm)\"\n",
       "sh ", nullptr},
      {"script.py",
       "#!/usr/bin/python3\nimport os, sys\n"
       "print('python3', os.getuid(), sys.version_info[0])\n",
       "python3 ", "/usr/bin/python3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs != nullptr && access(c.needs, X_OK) != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no " << c.needs
                << " on this host\n";
      continue;
    }
    // Mode 0600: not startable on the host, and for a contestant user
    // other than its owner not even readable there.
    plan_.program = folder_ + "/" + c.name;
    if (c.text == nullptr) {
      std::ifstream in(probe_, std::ios::binary);
      std::stringstream copy;
      copy << in.rdbuf();
      ASSERT_TRUE(WriteFile(plan_.program, copy.str(), 0600));
    } else {
      ASSERT_TRUE(WriteFile(plan_.program, c.text, 0600));
    }
    boxed::Result result = boxed::Run(plan_, {});
    ASSERT_TRUE(WIFEXITED(result.status)) << result.errors;
    ASSERT_EQ(WEXITSTATUS(result.status), 0) << result.errors;
    if (c.text == nullptr) {
      EXPECT_EQ(Lines(result.output)["uid"], InnerId());
    } else {
      std::string expected =
          c.expected + InnerId() +
          (std::string(c.name) == "script.sh" ? " cat\n" : " 3\n");
      EXPECT_EQ(result.output, expected) << result.errors;
    }
  }
}

TEST_P(Sandbox, ProcessLimitRefusesAFork) {
  if (GetParam().newUser && getuid() == 0) {
    GTEST_SKIP() << "RLIMIT_NPROC binds no process whose user outside is root";
  }
  plan_.program = probe_;
  plan_.processLimit = 6;
  std::map<std::string, std::string> seen;
  Run({"--forks"}, &seen);
  const std::string& forks = seen["forks"];
  ASSERT_FALSE(forks.empty()) << errors_;
  std::istringstream in(forks);
  int started = 0;
  std::string error;
  in >> started;
  std::getline(in >> std::ws, error);
  EXPECT_EQ(error, "Resource temporarily unavailable");
  // The probe counts; pid 1 too where it has the contestant's id.
  EXPECT_EQ(started, GetParam().newUser ? 4 : 5);
}

TEST_P(Sandbox, FailuresNameTheirStep) {
  plan_.program = folder_ + "/absent";
  boxed::Result result = boxed::Run(plan_, {});
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 120);
  EXPECT_EQ(result.errors,
            "BuildRoot: open the program: No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, Sandbox,
                         ::testing::Values(Mode{"root", false},
                                           Mode{"user_namespace", true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

// Container runtimes mount over parts of /proc; a user namespace below
// such a /proc may mount no proc of its own. Made here in a mount
// namespace of a child, which needs root.
TEST(SandboxMaskedProc, RefusedByMissingAndRunsWithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "masking the host's /proc needs root";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string said;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc/sys", "tmpfs", MS_RDONLY, nullptr) != 0) {
      said = std::string("mask: ") + strerror(errno);
    } else {
      sandbox::Plan plan;
      plan.program = OwnFolder() + "/sandbox_probe";
      plan.memoryLimitKiB = kMemoryKiB;
      plan.fileLimitKiB = kFileKiB;
      plan.newUser = true;
      plan.outerUid = getuid();
      plan.outerGid = getgid();
      said = sandbox::Missing(plan) + "\n";
      boxed::Result refused = boxed::Run(plan, {});
      said +=
          std::to_string(WEXITSTATUS(refused.status)) + " " + refused.errors;
      plan.noProc = true;
      // A script: a sanitized probe's leak check needs a /proc.
      char folder[] = "/tmp/mirb-sandbox-XXXXXX";
      if (mkdtemp(folder) == nullptr) _exit(1);
      plan.program = std::string(folder) + "/noproc.sh";
      WriteFile(plan.program,
                "#!/bin/sh\necho \"processes: $(ls /proc 2>/dev/null)\"\n"
                "echo \"uid: $(id -u)\"\n",
                0600);
      said += sandbox::Missing(plan) + "\n";
      boxed::Result ran = boxed::Run(plan, {});
      said += std::to_string(WEXITSTATUS(ran.status)) +
              " processes: " + Lines(ran.output)["processes"] + "|" +
              Lines(ran.output)["uid"] + "\n" + ran.errors;
      unlink(plan.program.c_str());
      rmdir(folder);
    }
    ssize_t written = write(report[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string said;
  char block[512];
  for (ssize_t n; (n = read(report[0], block, sizeof block)) > 0;) {
    said.append(block, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(said,
            "the host's /proc has /proc/sys mounted over, so a user namespace "
            "may not mount its own /proc\n"
            "120 BuildRoot: /proc: Operation not permitted\n"
            "\n"
            "0 processes: |1000\n");
}

TEST(SandboxDescription, SaysWhatWasApplied) {
  sandbox::Plan plan;
  plan.program = "/some/where/solution";
  plan.newUser = true;
  plan.memoryLimitKiB = 65536;
  plan.fileLimitKiB = 1024;
  EXPECT_EQ(sandbox::ProgramInside(plan), "/box/solution");
  EXPECT_EQ(sandbox::Describe(plan),
            "user, pid, mount, network, ipc, uts namespaces; own root (system "
            "folders read-only; /box, /tmp, /dev/shm private, 65536 KiB in "
            "all); uid 1000 gid 1000 inside (the caller's outside); no "
            "capabilities; no_new_privs; only fds 0-2; files up to 1024 KiB");
}

}  // namespace
