// What each step of a sandboxed start costs: medians of many runs.
//
//   mirb_sandbox_bench [RUNS]
//
// The copy of the program is the difference between BuildRoot with the
// static no-op program and with a one-line script.
#include <errno.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "boxed.h"
#include "judge/sandbox/sandbox.h"

namespace {

// Sorts its own copy. With an even number of values it takes the upper of the middle two: 1, 2, 3,
// 4 gives 3.
std::int64_t Median(std::vector<std::int64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string OwnFolder() {
  char path[PATH_MAX] = {};
  // readlink adds no closing zero, so the length it returns decides how much is used.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string own(path, length > 0 ? static_cast<size_t>(length) : 0);
  return own.substr(0, own.find_last_of('/'));
}

// A plain fork and exec of `program`, for comparison.
std::int64_t PlainUs(const std::string& program) {
  // The time covers the fork, the exec, the program's whole run and the reaping.
  std::int64_t start = boxed::NowUs();
  pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return boxed::NowUs() - start;
}

// One namespace alone: what clone3 takes to make it (the call, in the
// caller), and to make it, end the child and have it reaped (its teardown).
void NamespaceRow(const char* name, std::uint64_t flag, int runs) {
  std::vector<std::int64_t> made, reaped;
  for (int i = 0; i < runs; ++i) {
    clone_args args = {};
    args.flags = flag;
    args.exit_signal = SIGCHLD;
    std::int64_t start = boxed::NowUs();
    long child = syscall(SYS_clone3, &args, sizeof args);
    // Without CLONE_VM the child runs on a copy of the memory, as after fork. _exit keeps it from
    // flushing the output buffer it inherited.
    if (child == 0) _exit(0);
    // Taken before the wait, so that the child's end is not part of the cost of the call.
    std::int64_t called = boxed::NowUs();
    if (child < 0) {
      std::printf("  %-8s not measured: %s\n", name, std::strerror(errno));
      return;
    }
    waitpid(static_cast<pid_t>(child), nullptr, 0);
    made.push_back(called - start);
    reaped.push_back(boxed::NowUs() - start);
  }
  std::printf("  %-8s clone3 %6lld  clone3..reaped %6lld\n", name,
              static_cast<long long>(Median(made)),
              static_cast<long long>(Median(reaped)));
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1, so the medians have at least one value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::string noop = OwnFolder() + "/sandbox_noop";
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char folder[] = "/tmp/mirb-sandbox-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string script = std::string(folder) + "/tiny.sh";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything runs it.
  std::ofstream(script) << "#!/bin/sh\n";
  chmod(script.c_str(), 0755);
  struct stat file;
  if (stat(noop.c_str(), &file) != 0) return 1;
  std::printf("static program: %lld bytes; %d runs each; medians in us\n",
              static_cast<long long>(file.st_size), runs);

  std::vector<std::int64_t> plain;
  for (int i = 0; i < runs; ++i) plain.push_back(PlainUs(noop));
  std::printf("%-16s fork+exec+wait %6lld\n", "no sandbox",
              static_cast<long long>(Median(plain)));
  // The same measurement two ways: first with a fixed user and group id, then through a user
  // namespace that starts from the caller's own ids.
  for (bool newUser : {false, true}) {
    sandbox::Plan plan;
    plan.memoryLimitKiB = 256 * 1024;
    plan.fileLimitKiB = 64 * 1024;
    if (newUser) {
      plan.newUser = true;
      plan.outerUid = getuid();
      plan.outerGid = getgid();
    } else {
      plan.userId = plan.groupId = 64123;
    }
    const char* name = newUser ? "user namespace" : "root";
    std::string missing = sandbox::Missing(plan);
    // A way that cannot be used here is printed with its reason, and the other is still measured.
    if (!missing.empty()) {
      std::printf("%-16s not measured: %s\n", name, missing.c_str());
      continue;
    }
    std::vector<std::int64_t> clone, build, enter, total, buildTiny;
    for (int i = 0; i < runs; ++i) {
      boxed::Costs costs;
      plan.program = noop;
      boxed::Result result = boxed::Run(plan, {}, &costs);
      // pid 1 reports a sandbox that failed with 120 to 122, so any end but 0 stops the benchmark
      // before its times get into the medians.
      if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
        std::printf("%s: run failed: %s\n", name, result.errors.c_str());
        return 1;
      }
      clone.push_back(costs.cloneUs);
      build.push_back(costs.buildUs);
      enter.push_back(costs.enterUs);
      total.push_back(costs.totalUs);
      plan.program = script;
      // Uses the same costs object, which is why the first run's numbers are stored above. Only
      // BuildRoot's time is wanted from this run, so its result is not looked at.
      boxed::Run(plan, {}, &costs);
      buildTiny.push_back(costs.buildUs);
    }
    // The copy is one median less the other: 900 with the program and 300 with the script give
    // ~600. Noise can make it negative when the two are close.
    std::printf(
        "%-16s clone3 %6lld  BuildRoot %6lld (tiny program %6lld, copy ~%lld)"
        "  EnterAsContestant %5lld  clone3..reaped %6lld\n",
        name, static_cast<long long>(Median(clone)),
        static_cast<long long>(Median(build)),
        static_cast<long long>(Median(buildTiny)),
        static_cast<long long>(Median(build) - Median(buildTiny)),
        static_cast<long long>(Median(enter)),
        static_cast<long long>(Median(total)));
  }
  // Making these namespaces without a user namespace takes privileges, so the rows are left out
  // for other users.
  if (geteuid() == 0) {
    std::printf("each namespace alone (a child that ends at once):\n");
    // No flags at all: the base to compare the other rows with.
    NamespaceRow("none", 0, runs);
    NamespaceRow("pid", CLONE_NEWPID, runs);
    NamespaceRow("mount", CLONE_NEWNS, runs);
    NamespaceRow("network", CLONE_NEWNET, runs);
    NamespaceRow("ipc", CLONE_NEWIPC, runs);
    NamespaceRow("uts", CLONE_NEWUTS, runs);
  }
  std::string command = std::string("rm -rf '") + folder + "'";
  // A folder that could not be removed makes the benchmark end with 1, though its numbers are
  // already printed.
  return system(command.c_str()) == 0 ? 0 : 1;
}
