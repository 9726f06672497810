// A relay in the middle, as runners that log the interaction work: every
// byte of both directions is read and written again by this process.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // For each child: the pipe into it and the pipe out of it.
  int in[2][2];
  int out[2][2];
  pid_t pids[2];
  for (int child = 0; child < 2; ++child) {
    if (pipe(in[child]) != 0 || pipe(out[child]) != 0) return 3;
  }
  for (int child = 0; child < 2; ++child) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[child][0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[child][1], 1);
    for (int other = 0; other < 2; ++other) {
      for (int end = 0; end < 2; ++end) {
        posix_spawn_file_actions_addclose(&actions, in[other][end]);
        posix_spawn_file_actions_addclose(&actions, out[other][end]);
      }
    }
    char* childArgv[] = {argv[1 + child], nullptr};
    if (posix_spawn(&pids[child], argv[1 + child], &actions, nullptr, childArgv,
                    environ) != 0) {
      return 3;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  for (int child = 0; child < 2; ++child) {
    close(in[child][0]);
    close(out[child][1]);
  }
  // Copies child 0's output into child 1's input and the other way round,
  // until both outputs have ended.
  int open = 2;
  bool ended[2] = {false, false};
  static char buffer[65536];
  while (open != 0) {
    pollfd ready[2];
    int count = 0;
    int which[2];
    for (int child = 0; child < 2; ++child) {
      if (ended[child]) continue;
      ready[count] = {out[child][0], POLLIN, 0};
      which[count++] = child;
    }
    if (poll(ready, static_cast<nfds_t>(count), -1) < 0) continue;
    for (int i = 0; i < count; ++i) {
      if (ready[i].revents == 0) continue;
      int from = which[i];
      ssize_t got = read(out[from][0], buffer, sizeof buffer);
      if (got <= 0) {
        ended[from] = true;
        --open;
        close(in[1 - from][1]);
        continue;
      }
      for (ssize_t done = 0; done < got;) {
        ssize_t put = write(in[1 - from][1], buffer + done,
                            static_cast<std::size_t>(got - done));
        if (put <= 0) break;
        done += put;
      }
    }
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  return 0;
}
