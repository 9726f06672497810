// The benchmark's own minimal launcher: the two programs given (full
// paths) cross-wired by two pipes, as directly as the system allows, then
// waited for. What the runner is measured against.
#include <cstdio>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE toFirst[2];   // read, write
  HANDLE toSecond[2];  // read, write
  CreatePipe(&toFirst[0], &toFirst[1], &inherit, 0);
  CreatePipe(&toSecond[0], &toSecond[1], &inherit, 0);
  HANDLE processes[2];
  HANDLE own[2][2] = {{toFirst[0], toSecond[1]}, {toSecond[0], toFirst[1]}};
  HANDLE all[4] = {toFirst[0], toFirst[1], toSecond[0], toSecond[1]};
  for (int child = 0; child < 2; ++child) {
    for (HANDLE end : all) SetHandleInformation(end, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(own[child][0], HANDLE_FLAG_INHERIT, 1);
    SetHandleInformation(own[child][1], HANDLE_FLAG_INHERIT, 1);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = own[child][0];
    startup.hStdOutput = own[child][1];
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[1 + child], nullptr, nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
      return 3;
    }
    CloseHandle(process.hThread);
    processes[child] = process.hProcess;
  }
  for (HANDLE end : all) CloseHandle(end);
  WaitForMultipleObjects(2, processes, TRUE, INFINITE);
  return 0;
}

#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int toFirst[2];
  int toSecond[2];
  if (pipe(toFirst) != 0 || pipe(toSecond) != 0) return 3;
  int own[2][2] = {{toFirst[0], toSecond[1]}, {toSecond[0], toFirst[1]}};
  pid_t pids[2];
  for (int child = 0; child < 2; ++child) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, own[child][0], 0);
    posix_spawn_file_actions_adddup2(&actions, own[child][1], 1);
    for (int end : {toFirst[0], toFirst[1], toSecond[0], toSecond[1]}) {
      posix_spawn_file_actions_addclose(&actions, end);
    }
    char* childArgv[] = {argv[1 + child], nullptr};
    if (posix_spawn(&pids[child], argv[1 + child], &actions, nullptr, childArgv,
                    environ) != 0) {
      return 3;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  for (int end : {toFirst[0], toFirst[1], toSecond[0], toSecond[1]}) close(end);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  return 0;
}
#endif
