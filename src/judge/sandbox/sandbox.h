// The contestant's sandbox on Linux: its namespaces, its own root and what
// it may still do once it runs.
//
// Used in three places of one start: the clone flags by the process that
// starts the contestant's side, BuildRoot by that side's first process
// (pid 1 of the new PID namespace, still privileged in its namespaces),
// EnterAsContestant by the program's own process just before exec.
#pragma once

#include <cstdint>
#include <string>

namespace sandbox {

struct Plan {
  std::string program;              // host path of the contestant's program
  std::int64_t memoryLimitKiB = 0;  // bounds the private tmpfs (0: none)
  std::int64_t fileLimitKiB = 0;    // RLIMIT_FSIZE (0: none)
  std::int64_t processLimit = 0;    // RLIMIT_NPROC, where no pids controller
  std::int64_t userId = -1, groupId = -1;  // as root: the contestant's ids
  bool newUser = false;  // not root: a user namespace maps the caller inside
  std::int64_t outerUid = -1, outerGid = -1;  // the caller's ids (the maps)
  // No /proc inside: a user namespace may mount none while the host's own
  // /proc has mounts over parts of it (as container runtimes mask it).
  bool noProc = false;
};

/// What failed, with errno.
struct Failure {
  std::string step;
  int error = 0;
};

/// The ids the contestant has inside its namespaces; in a user namespace
/// the caller's ids are mapped to them.
constexpr std::int64_t kInnerId = 1000;

/// What this host lacks to give `plan`, in one line; empty when nothing.
/// Cheap: it reads a few /proc/sys files, it starts nothing.
std::string Missing(const Plan& plan);

/// The clone flags of the contestant's namespaces: PID, mount, network,
/// IPC, UTS, and user when plan.newUser.
std::uint64_t CloneFlags(const Plan& plan);

/// In the namespaces' first process (pid 1), still privileged: the user
/// namespace's maps, a private mount tree, a fresh root built from the
/// table of what is bound, the program copied in, pivot_root, the old root
/// detached, the host name. The process's root and folder are the new "/"
/// afterwards.
bool BuildRoot(const Plan& plan, Failure* failure);

/// In the program's own process, after its standard handles are in place
/// and before exec: rlimits, the user switch, every capability dropped,
/// no_new_privs, every descriptor above 2 closed, the folder /box.
bool EnterAsContestant(const Plan& plan, Failure* failure);

/// The program's path inside the new root.
std::string ProgramInside(const Plan& plan);

/// What was applied, in words, for the result's `isolation` key.
std::string Describe(const Plan& plan);

}  // namespace sandbox
