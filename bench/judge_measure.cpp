// Measures one program directly, as the figures of mirb-judge are checked
// against: starts it with one line on its standard input ("41"), its output
// thrown away, waits for it with wait4 and prints its processor time (user
// + system) in ms and its peak resident memory in KiB:
//   judge_measure PROGRAM  ->  "time-ms N memory-kib M exit S"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: judge_measure PROGRAM\n");
    return 2;
  }
  int question[2];
  if (pipe(question) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(question[0], 0);
    dup2(null, 1);
    close(question[0]);
    close(question[1]);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  close(question[0]);
  if (pid < 0 || write(question[1], "41\n", 3) != 3) return 1;
  close(question[1]);
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  long long micros =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
      usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  std::printf("time-ms %lld memory-kib %ld exit %d\n", micros / 1000,
              usage.ru_maxrss, status);
  return 0;
}
