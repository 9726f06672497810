// A minimal interactive runner with one supervisor, the shape a
// problem-setter's own runner has: forks both programs with two crossed
// pipes, waits for both with wait4 and prints what it saw of each:
//   bench_single CONTESTANT JURY
// Ends with 0 when both ended with 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

namespace {

pid_t Start(const char* path, int in, int out) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    char* argv[] = {const_cast<char*>(path), nullptr};
    execv(path, argv);
    _exit(127);
  }
  return pid;
}

double Millis(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000 +
         static_cast<double>(time.tv_usec) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_single CONTESTANT JURY\n");
    return 2;
  }
  int toContestant[2];  // read, write
  int toJury[2];
  if (pipe2(toContestant, O_CLOEXEC) != 0 || pipe2(toJury, O_CLOEXEC) != 0) {
    return 3;
  }
  pid_t pids[2] = {Start(argv[1], toContestant[0], toJury[1]),
                   Start(argv[2], toJury[0], toContestant[1])};
  for (int end : {toContestant[0], toContestant[1], toJury[0], toJury[1]}) {
    close(end);
  }
  if (pids[0] < 0 || pids[1] < 0) return 3;
  const char* names[2] = {"contestant", "jury"};
  const char* first = nullptr;
  bool clean = true;
  for (int left = 2; left > 0; --left) {
    int status = 0;
    rusage usage = {};
    pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) return 3;
    int side = pid == pids[0] ? 0 : 1;
    if (first == nullptr) first = names[side];
    clean = clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s: status %d, %.1f ms CPU, %ld KiB\n", names[side], status,
                Millis(usage.ru_utime) + Millis(usage.ru_stime),
                usage.ru_maxrss);
  }
  std::printf("first: %s\n", first);
  return clean ? 0 : 1;
}
