/*
 * Starts a program with chosen standard handles, watches it until it ends, is killed or runs out
 * of time, and returns its output, exit code and timings. Run, RunNamed, RunWithoutStandardError,
 * RunProgram and RunAndExamine are thin fronts of Launch, which polls the process and samples its
 * figures from /proc. ReadToEndOfOutput and RunHeldAfterEachStart have loops of their own, one
 * around a pipe and one around ptrace. Each started program leads its own process group, so a
 * signal to the negative pid also reaches the children that stayed in that group. Standard error,
 * and standard output when it is a file, pass through temporary files that are read after the run
 * and then removed.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

// POSIX leaves the declaration of environ to the program. It carries what SetVariable has set into
// the programs started later.
extern char** environ;

namespace harness {

namespace {

// Creates the file as well as its name, because the opens made for the child pass no O_CREAT and
// need it to exist. The caller removes it.
std::string TemporaryName(const char* prefix) {
  const char* folder = getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr ? folder : "/tmp") +
                        "/mirb-" + prefix + "-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name.data();
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Reads until end of file or an error. The pipes given here are non-blocking, so an empty pipe
// that is still open ends the loop too; a blocking one would hold the harness until the writer
// closed it.
void Drain(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

// What the system says of a process of ours, where it says it (/proc).
std::string ProcessFile(pid_t pid, const char* name) {
  return ReadAll("/proc/" + std::to_string(pid) + "/" + name);
}

// The state letter the system gives a process of ours ('R', 'S', 'Z' for
// one that has ended but waits for its parent...), 0 when it tells none.
char ProcessState(pid_t pid) {
  std::string stat = ProcessFile(pid, "stat");
  // The program name stands in parentheses and may itself hold spaces or a ')', so only the last
  // one is a sure mark. In "42 (a) b) S 1" it is followed by a space and then the state, S.
  std::size_t state = stat.rfind(')');
  if (state == std::string::npos || state + 2 >= stat.size()) return 0;
  return stat[state + 2];
}

long PeakKiB(pid_t pid) {
  std::string status = ProcessFile(pid, "status");
  std::size_t at = status.find("VmHWM:");
  // atol skips the blanks after the label and stops before the unit. A process that has ended has
  // no such line any more and gives 0.
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// Its own user and system time, not its children's.
double CpuSeconds(pid_t pid) {
  std::string stat = ProcessFile(pid, "stat");
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  double ticks = 0;
  // The text after the name starts at field 3, the state; fields 14 and 15 are user and system
  // time in clock ticks. With 150 and 50 ticks at 100 a second the result is 2.0.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The argument list for a program started by `name`, null-terminated; it
// points into the strings given.
std::vector<char*> ArgumentList(const std::string& name,
                                const std::vector<std::string>& parameters) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& parameter : parameters) {
    argv.push_back(const_cast<char*>(parameter.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string ProgramFolder() {
  char name[4096];
  ssize_t size = readlink("/proc/self/exe", name, sizeof name);
  std::string path(name, size > 0 ? static_cast<std::size_t>(size) : 0);
  // "/a/b/test" gives "/a/b/". When the link cannot be read the path is empty, rfind gives npos,
  // and npos + 1 wraps to 0, so the result is empty too.
  return path.substr(0, path.rfind('/') + 1);
}

std::string ProgramSuffix() { return ""; }

bool UnderWine() { return false; }

std::string SystemReport(unsigned code) {
  // The line end is a carriage return and a line feed on this system as well, so comparisons with
  // the runner's text must expect both.
  return std::string(strerror(static_cast<int>(code))) + "\r\n";
}

unsigned MissingProgramCode() { return ENOENT; }
unsigned InvalidProgramCode() { return ENOEXEC; }

void WriteTextFile(const std::string& path, const std::string& text,
                   bool executable) {
  // The stream is a temporary that closes at the end of this statement. The system refuses to
  // execute a file that is still open for writing, so it must not live longer.
  std::ofstream(path, std::ios::binary) << text;
  // Sets the mode outright, so that neither the umask nor the mode of an older file at this path
  // matters.
  chmod(path.c_str(), executable ? 0755 : 0644);
}

std::string ReadTextFile(const std::string& path) { return ReadAll(path); }

void SetVariable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void Pause(int milliseconds) {
  usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

bool ProgramRuns(unsigned long id, const std::string& path) {
  pid_t pid = static_cast<pid_t>(id);
  // Signal 0 delivers nothing and only tests that the process exists. Any error but ESRCH, such as
  // a lack of permission, still means that it does.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state = ProcessState(pid);
  if (state == 0 || state == 'Z') return false;
  char name[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t size = readlink(link.c_str(), name, sizeof name);
  // A process whose program cannot be read is taken to be the one asked of.
  return size <= 0 || std::string(name, static_cast<std::size_t>(size)) == path;
}

int LeftoverProcesses() {
  std::string folder = ProgramFolder();
  DIR* processes = opendir("/proc");
  // -1 tells "could not look" apart from 0, "nothing left".
  if (processes == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(processes)) {
    pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    // Names in /proc that are not numbers, such as "self", become 0 and are skipped. The test
    // itself is left out because it lies in the same folder as the runner.
    if (pid <= 0 || pid == getpid()) continue;
    char name[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t size = readlink(link.c_str(), name, sizeof name);
    if (size <= 0) continue;
    std::string path(name, static_cast<std::size_t>(size));
    // A zombie is already over; only a running process is left over.
    bool zombie = ProcessState(pid) == 'Z';
    // The folder ends in a separator, so "/a/bin/" does not match "/a/bin2/x"; programs in folders
    // below it do count.
    if (path.compare(0, folder.size(), folder) == 0 && !zombie) ++count;
  }
  closedir(processes);
  return count;
}

Outcome Run(const std::vector<std::string>& parameters, Output output,
            int timeLimitSeconds) {
  return RunProgram(ProgramFolder() + "mirb", parameters, output,
                    timeLimitSeconds);
}

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Executes the file `runner` with `name` as its argv[0]. A `killAfterMilliseconds` of 0 means
// never; otherwise `killSignal` goes to the program alone at that time. `examine` may be empty,
// and `errorClosed` starts the program without a standard error.
Outcome Launch(const std::string& runner, const std::string& name,
               const std::vector<std::string>& parameters, Output output,
               int timeLimitSeconds, int killAfterMilliseconds,
               int lingerMilliseconds, int killSignal,
               const std::function<void()>& examine, bool errorClosed = false);

}  // namespace

// One loop watches two events that may come in either order: the end of the runner and the end of
// its output. A child that inherited the pipe keeps it open after the runner is gone, so each gets
// its own time, and a time stays 0 if its event is not seen within the limit.
EndOfOutput ReadToEndOfOutput(const std::vector<std::string>& parameters,
                              bool errorIsOutput, int killAfterMilliseconds,
                              int timeLimitSeconds) {
  std::string runner = ProgramFolder() + "mirb";
  std::vector<char*> argv = ArgumentList(runner, parameters);

  EndOfOutput result = {false, 0, 0, ""};
  int output[2];
  int input[2];
  if (pipe(output) != 0) return result;
  if (pipe(input) != 0) {
    close(output[0]);
    close(output[1]);
    return result;
  }
  // The harness's ends must not reach the runner: with its own copy of the input's write end it
  // could never see its input end. The other two ends stay inheritable.
  fcntl(output[0], F_SETFD, FD_CLOEXEC);
  // The loop reads even when poll has timed out, and a blocking read there would hold up the kill
  // and the time limit.
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  fcntl(input[1], F_SETFD, FD_CLOEXEC);
  std::string errName = TemporaryName("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  if (errorIsOutput) {
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errName.c_str(),
                                     O_WRONLY | O_TRUNC, 0);
  }
  // Runs after the duplications, as file actions are carried out in the order they were added. The
  // runner then holds the pipes only as its standard handles.
  posix_spawn_file_actions_addclose(&actions, input[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes a new group whose id is the child's pid, which is what kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Holds for the whole test process, and an ignored signal stays ignored in a program started
  // from it.
  signal(SIGPIPE, SIG_IGN);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int error = posix_spawn(&pid, runner.c_str(), &actions, &attributes,
                          argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  // While the harness held a write end itself, the end of file could not arrive.
  close(output[1]);
  if (error == 0) {
    bool gone = false;
    while (SecondsSince(start) < timeLimitSeconds) {
      pollfd ready = {output[0], POLLIN, 0};
      poll(&ready, 1, 5);
      char buffer[4096];
      ssize_t got = read(output[0], buffer, sizeof buffer);
      if (got > 0) result.out.append(buffer, static_cast<std::size_t>(got));
      // Only 0 is the end of file; -1 is usually a pipe with nothing in it yet.
      if (got == 0 && !result.endOfFile) {
        result.endOfFile = true;
        result.endOfFileAt = SecondsSince(start);
      }
      if (!gone && killAfterMilliseconds != 0 &&
          SecondsSince(start) * 1000 >= killAfterMilliseconds) {
        // May be sent again in later rounds until the runner is reaped below; until then the pid
        // cannot pass to another process.
        kill(pid, SIGKILL);
      }
      int status = 0;
      if (!gone && waitpid(pid, &status, WNOHANG) == pid) {
        gone = true;
        result.runnerGone = SecondsSince(start);
      }
      if (result.endOfFile && gone) break;
    }
    // Ends children that outlived the runner as well. The runner is waited for only if the loop
    // has not reaped it already.
    kill(-pid, SIGKILL);
    if (!gone) waitpid(pid, nullptr, 0);
  }
  close(output[0]);
  // Kept open until now, so the runner's standard input has neither data nor an end during the
  // run.
  close(input[1]);
  unlink(errName.c_str());
  return result;
}

Outcome RunNamed(const std::string& name,
                 const std::vector<std::string>& parameters, Output output,
                 int timeLimitSeconds) {
  return Launch(ProgramFolder() + "mirb", name, parameters, output,
                timeLimitSeconds, 0, 0, SIGKILL, nullptr);
}

Outcome RunWithoutStandardError(const std::vector<std::string>& parameters,
                                int timeLimitSeconds) {
  // With standard error closed nothing is sent to its temporary file, so `err` stays empty unless
  // the start itself fails.
  std::string runner = ProgramFolder() + "mirb";
  return Launch(runner, runner, parameters, Output::File, timeLimitSeconds, 0,
                0, SIGKILL, nullptr, true);
}

namespace {

// A traced process of ours has ended or become a zombie: its parent, held
// still, cannot reap it.
bool IsOver(pid_t pid) {
  // Read from /proc because waitpid serves only a process's own children and those it traces, and
  // these have been detached. A state of 0 means the process has no entry left.
  char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

}  // namespace

// Traces the runner with ptrace and resumes it after each stop. Holding it still just means
// putting off that resume until the child is over. Only starts that report the end of a vfork are
// held; after a plain fork the runner goes on at once. Processor time and peak memory stay 0 here.
Outcome RunHeldAfterEachStart(const std::vector<std::string>& parameters,
                              int timeLimitSeconds) {
  std::string runner = ProgramFolder() + "mirb";
  std::vector<char*> argv = ArgumentList(runner, parameters);
  std::string outName = TemporaryName("out");
  std::string errName = TemporaryName("err");
  Outcome outcome = {false, -1, "", "", 0, 0, 0, 0};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outName.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errName.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setpgid(0, 0);
    // Makes the execv below stop the process with a signal to its parent, which is the stop the
    // first waitpid waits for.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // The leak checker would trace the runner itself at its end.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execv(runner.c_str(), argv.data());
    // Reached only when execv fails. _exit keeps this copy of the test from running its exit
    // handlers; the parent then sees an exit instead of a stop and reports that it cannot trace.
    _exit(127);
  }
  int status = 0;
  // Stopped at its start: from now on every start of a child reports.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    outcome.err = "harness: cannot trace the runner\n";
    return outcome;
  }
  // Set while the runner is stopped, before it can start anything. EXITKILL ends the runner if the
  // harness itself dies.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE | PTRACE_O_TRACEFORK |
             PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  pid_t started = -1;
  auto limit = start + std::chrono::seconds(timeLimitSeconds);
  while (std::chrono::steady_clock::now() < limit) {
    // __WALL includes children made by clone, and WNOHANG lets the loop get back to its time
    // limit.
    pid_t stopped = waitpid(-1, &status, __WALL | WNOHANG);
    if (stopped == 0) {
      usleep(500);
      continue;
    }
    if (stopped < 0) break;
    if (stopped == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
      outcome.ended = true;
      outcome.exitCode =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    if (stopped != pid) {
      // A new child, traced from its birth: let it go its own way.
      ptrace(PTRACE_DETACH, stopped, nullptr, nullptr);
      continue;
    }
    // The bits above the ordinary wait status hold the ptrace event; 0 there means a stop for a
    // plain signal.
    int event = status >> 16;
    int signal = 0;
    if (event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_FORK ||
        event == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      // The message of a start event is the new child's pid, kept for the VFORK_DONE event that
      // follows once the child has executed its program or ended.
      ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
      started = static_cast<pid_t>(child);
    } else if (event == PTRACE_EVENT_VFORK_DONE) {
      // The child's program runs now: the runner waits till it is over.
      while (started > 0 && !IsOver(started) &&
             std::chrono::steady_clock::now() < limit) {
        usleep(1000);
      }
      started = -1;
    } else if (event == 0) {
      // A traced process gets a signal only if its tracer passes it on, so it is handed over at
      // the resume. Event stops resume with 0.
      signal = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, signal);
  }
  if (!outcome.ended) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  outcome.out = ReadAll(outName);
  outcome.err = ReadAll(errName);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return outcome;
}

namespace {

// Reaps a program sent `signal`. One that may outlive a polite request is
// given ten seconds and then killed, so that the harness never hangs on it.
void Reap(pid_t pid, int signal, int* status) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // SIGKILL cannot be refused, so it skips the polling and goes straight to the blocking wait.
  while (signal != SIGKILL && std::chrono::steady_clock::now() < limit) {
    if (waitpid(pid, status, WNOHANG) == pid) return;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
}

// Prepares the handles, starts the program, then polls in rounds: take output, sample memory, look
// for the end, then for the kill time, then for the limit. Files are read only after the loop, and
// `examine` runs before the final kill of the group. If the start fails, `ended` stays false and
// `exitCode` -1.
Outcome Launch(const std::string& runner, const std::string& name,
               const std::vector<std::string>& parameters, Output output,
               int timeLimitSeconds, int killAfterMilliseconds,
               int lingerMilliseconds, int killSignal,
               const std::function<void()>& examine, bool errorClosed) {
  std::vector<char*> argv = ArgumentList(name, parameters);

  std::string outName = TemporaryName("out");
  std::string errName = TemporaryName("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (errorClosed) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errName.c_str(),
                                     O_WRONLY | O_TRUNC, 0);
  }
  // -1 means no pipe end to handle; the loop, the last drain and the close all go by it.
  int pipeEnds[2] = {-1, -1};
  if (output == Output::File) {
    posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(),
                                     O_WRONLY | O_TRUNC, 0);
  } else if (output == Output::Null) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    if (pipe(pipeEnds) != 0) pipeEnds[0] = pipeEnds[1] = -1;
    fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    // The duplicate made as handle 1 does not carry this flag, so the program keeps its standard
    // output while the original closes at its start.
    fcntl(pipeEnds[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    if (output == Output::ClosedPipe) {
      // Closed before the start, so even the first write finds no reader.
      close(pipeEnds[0]);
      pipeEnds[0] = -1;
    }
  }
  // Its own process group, so that a runner that overstays can be ended
  // together with its children.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  Outcome outcome = {false, -1, "", "", 0, 0, 0, 0};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // The test itself must see a refused write as a refusal too.
  signal(SIGPIPE, SIG_IGN);
  int error = posix_spawn(&pid, runner.c_str(), &actions, &attributes,
                          argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (error != 0) {
    outcome.err = "harness: cannot start the runner\n";
  } else {
    auto limit = start + std::chrono::seconds(timeLimitSeconds);
    int status = 0;
    for (;;) {
      if (pipeEnds[0] >= 0) {
        pollfd ready = {pipeEnds[0], POLLIN, 0};
        poll(&ready, 1, 10);
        // Emptied in every round; otherwise a program that writes more than the pipe holds would
        // block and never end.
        Drain(pipeEnds[0], &outcome.out);
      } else {
        usleep(200);
      }
      // Sampled during the run and kept as a maximum, since an ended process reports 0. Growth
      // after the last sample is not seen.
      outcome.peakKiB = std::max(outcome.peakKiB, PeakKiB(pid));
      // Not reaped yet, so that its own processor time can still be read.
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        outcome.ended = true;
        outcome.cpuSeconds = CpuSeconds(pid);
        waitpid(pid, &status, 0);
        break;
      }
      if (killAfterMilliseconds != 0 &&
          std::chrono::steady_clock::now() >=
              start + std::chrono::milliseconds(killAfterMilliseconds)) {
        // `ended` stays false on this path even if the program exits by itself on the signal. The
        // pause that follows gives its children time to leave their traces.
        kill(pid, killSignal);
        Reap(pid, killSignal, &status);
        usleep(static_cast<useconds_t>(lingerMilliseconds) * 1000);
        break;
      }
      if (std::chrono::steady_clock::now() >= limit) break;
    }
    if (!outcome.ended && killAfterMilliseconds == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    outcome.exitCode =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Takes what was written between the last round and the end.
    if (pipeEnds[0] >= 0) Drain(pipeEnds[0], &outcome.out);
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (pipeEnds[0] >= 0) close(pipeEnds[0]);
  if (output == Output::File) outcome.out = ReadAll(outName);
  // Appended, so that a message of the harness itself is kept.
  outcome.err += ReadAll(errName);
  if (examine) examine();
  // Ends whatever of a killed run is still going.
  if (pid > 0 && killAfterMilliseconds != 0) kill(-pid, SIGKILL);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return outcome;
}

}  // namespace

Outcome RunProgram(const std::string& runner,
                   const std::vector<std::string>& parameters, Output output,
                   int timeLimitSeconds, int killAfterMilliseconds,
                   int lingerMilliseconds) {
  return Launch(runner, runner, parameters, output, timeLimitSeconds,
                killAfterMilliseconds, lingerMilliseconds, SIGKILL, nullptr);
}

Outcome RunAndExamine(const std::string& program,
                      const std::vector<std::string>& parameters, Output output,
                      int timeLimitSeconds,
                      const std::function<void()>& examine,
                      int interruptAfterMilliseconds) {
  // Interrupts with SIGTERM, so Reap allows the program its ten seconds, and `examine` follows
  // without a linger.
  return Launch(program, program, parameters, output, timeLimitSeconds,
                interruptAfterMilliseconds, 0, SIGTERM, examine);
}

}  // namespace harness
