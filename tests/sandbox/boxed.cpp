/*
 * Runs a program under a sandbox plan and times the steps. The caller clones pid 1 into the new
 * namespaces; that process builds the root, forks the program and passes its end on as an exit
 * code. Three pipes bring back output, errors and timings. The caller reads them to their end
 * before it reaps pid 1, so each process must close the write ends it does not use.
 */
#include "boxed.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace boxed {

namespace {

// Repeats because a write may take only part of the text; it gives up at the first error.
void Say(int fd, const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, at, left);
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

// Returns once the last write end of the pipe is closed, or with what it has on an error other
// than an interruption.
std::string ReadAll(int fd) {
  std::string text;
  char block[4096];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}

std::string Failed(const char* what, const sandbox::Failure& failure) {
  return std::string(what) + ": " + failure.step + ": " +
         strerror(failure.error) + "\n";
}

// pid 1 of the new namespaces.
[[noreturn]] void Init(const sandbox::Plan& plan,
                       const std::vector<std::string>& arguments, int out,
                       int err, int times, std::int64_t calledAt) {
  std::int64_t ranAt = NowUs();
  sandbox::Failure failure;
  // The root has to be ready before the fork, since the child enters it.
  if (!sandbox::BuildRoot(plan, &failure)) {
    Say(err, Failed("BuildRoot", failure));
    _exit(120);
  }
  std::int64_t builtAt = NowUs();
  std::string line = std::to_string(ranAt - calledAt) + " " +
                     std::to_string(builtAt - ranAt) + "\n";
  Say(times, line);
  pid_t program = fork();
  if (program == 0) {
    // Descriptors made by dup2 do not inherit O_CLOEXEC, so 1 and 2 survive the exec while the
    // pipes' own descriptors close.
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
    std::int64_t before = NowUs();
    if (!sandbox::EnterAsContestant(plan, &failure)) {
      Say(2, Failed("EnterAsContestant", failure));
      _exit(121);
    }
    std::int64_t after = NowUs();
    std::string path = sandbox::ProgramInside(plan);
    std::vector<char*> argv;
    argv.push_back(&path[0]);
    // execv wants writable strings, so it gets copies; they must live, unchanged, until the call.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    // The time of EnterAsContestant goes out with the program's errors,
    // where the caller takes it off again.
    Say(2, "enter-us: " + std::to_string(after - before) + "\n");
    execv(path.c_str(), argv.data());
    Say(2, "exec " + path + ": " + strerror(errno) + "\n");
    _exit(122);
  }
  // Without this, pid 1 would itself hold the pipes open while it waits.
  close(out);
  close(err);
  close(times);
  int status = 0;
  while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  // An end by signal 9 becomes 137.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

std::int64_t NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

Result Run(const sandbox::Plan& plan, const std::vector<std::string>& arguments,
           Costs* costs) {
  Result result;
  int out[2], err[2], times[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(times, O_CLOEXEC) != 0) {
    result.errors = std::string("pipe: ") + strerror(errno);
    return result;
  }
  clone_args args = {};
  args.flags = sandbox::CloneFlags(plan);
  // Lets the plain waitpid below find the child.
  args.exit_signal = SIGCHLD;
  std::int64_t calledAt = NowUs();
  long pid = syscall(SYS_clone3, &args, sizeof args);
  // Init never returns, so everything after this line runs in the caller only.
  if (pid == 0) Init(plan, arguments, out[1], err[1], times[1], calledAt);
  close(out[1]);
  close(err[1]);
  close(times[1]);
  if (pid < 0) {
    result.errors = std::string("clone3: ") + strerror(errno);
    close(out[0]);
    close(err[0]);
    close(times[0]);
    return result;
  }
  result.output = ReadAll(out[0]);
  result.errors = ReadAll(err[0]);
  std::string timing = ReadAll(times[0]);
  close(out[0]);
  close(err[0]);
  close(times[0]);
  int status = 0;
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
  std::int64_t endedAt = NowUs();
  result.status = status;
  const std::string kEnter = "enter-us: ";
  // Errors of "enter-us: 412\nboom\n" give 412 and leave "boom\n". The line is written before the
  // exec, so the first match is not the program's.
  std::string::size_type at = result.errors.find(kEnter);
  std::int64_t enterUs = 0;
  if (at != std::string::npos) {
    std::string::size_type end = result.errors.find('\n', at);
    enterUs = std::stoll(result.errors.substr(at + kEnter.size()));
    result.errors.erase(at, end == std::string::npos ? end : end + 1 - at);
  }
  if (costs != nullptr) {
    long long cloneUs = 0, buildUs = 0;
    // When BuildRoot failed no timing was sent, and both fields stay as they were.
    if (sscanf(timing.c_str(), "%lld %lld", &cloneUs, &buildUs) == 2) {
      costs->cloneUs = cloneUs;
      costs->buildUs = buildUs;
    }
    costs->enterUs = enterUs;
    costs->totalUs = endedAt - calledAt;
  }
  return result;
}

}  // namespace boxed
