// Times whole runs of programs from one small process, so that no shell's
// own start-up is in the figures (steady clock around the start and the
// wait), and checks each run: it must end with 0 and, unless the expected
// text is "-", say that text on its standard output or error.
//
//   bench_time time RUNS PAUSE_MS VARIANT [--- VARIANT]...
//     RUNS rounds; each runs every variant once, the order turned each
//     round, PAUSE_MS of sleep before each run. Prints per variant:
//     NAME runs N failed F wall-median W wall-min W cpu-median C  (ms)
//   bench_time scale WORKERS SECONDS VARIANT  (not on Windows)
//     WORKERS threads each running the variant back to back for SECONDS.
//     Prints: NAME workers W tests T wrong F seconds S
//
//   VARIANT: NAME EXPECTED [VAR=VALUE]... PROGRAM [ARGUMENT]...
//
// cpu-median is user + system time of the run's processes as wait4 tells
// it (what the started program reaped); -1 where the system does not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The output kept of a run, enough to find the expected text in and to
// show a failure; the rest is read and dropped.
constexpr std::size_t kKept = 64 * 1024;
// A run taking longer than this has hung: it is ended and counted failed.
constexpr int kRunLimitMs = 60000;

struct Variant {
  std::string name;
  std::string expected;
  std::vector<std::pair<std::string, std::string>> variables;
  std::vector<std::string> argv;
};

struct Run {
  bool ok = false;
  double wallMs = 0;
  double cpuMs = -1;
  std::string output;
};

void SetVariable(const std::string& name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name.c_str(), value);
#else
  if (value != nullptr) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

// Sets the variant's variables; returns what they were, to put back.
std::vector<std::pair<std::string, std::string>> Apply(
    const Variant& variant, std::vector<bool>* wasSet) {
  std::vector<std::pair<std::string, std::string>> old;
  wasSet->clear();
  for (const auto& [name, value] : variant.variables) {
    const char* now = std::getenv(name.c_str());
    wasSet->push_back(now != nullptr);
    old.emplace_back(name, now != nullptr ? now : "");
    SetVariable(name, value.c_str());
  }
  return old;
}

void Restore(const std::vector<std::pair<std::string, std::string>>& old,
             const std::vector<bool>& wasSet) {
  for (std::size_t i = 0; i < old.size(); ++i) {
    SetVariable(old[i].first, wasSet[i] ? old[i].second.c_str() : nullptr);
  }
}

void Keep(std::string* output, const char* data, std::size_t size) {
  if (output->size() < kKept) {
    output->append(data, std::min(size, kKept - output->size()));
  }
}

#ifdef _WIN32
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  std::size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      quoted.append(slashes * 2 + 1, '\\');
      slashes = 0;
    } else {
      quoted.append(slashes, '\\');
      slashes = 0;
    }
    if (c != '\\') quoted += c;
  }
  quoted.append(slashes * 2, '\\');
  return quoted + "\"";
}

Run RunOnce(const Variant& variant) {
  Run run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return run;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  std::string line;
  for (const std::string& argument : variant.argv) {
    if (!line.empty()) line += ' ';
    line += Quote(argument);
  }
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION process = {};
  Clock::time_point start = Clock::now();
  BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                0, nullptr, nullptr, &startup, &process);
  CloseHandle(write);
  CloseHandle(null);
  if (!started) {
    CloseHandle(read);
    run.output = "could not start " + variant.argv[0];
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    Keep(&run.output, buffer, got);
  }
  CloseHandle(read);
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    run.output +=
        "\n(hung: ended after " + std::to_string(kRunLimitMs) + " ms)";
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  run.wallMs =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.ok = code == 0;
  return run;
}
#else
Run RunOnce(const Variant& variant) {
  Run run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> argv;
  for (const std::string& argument : variant.argv) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  Clock::time_point start = Clock::now();
  int error =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (error != 0) {
    close(out[0]);
    run.output =
        "could not start " + variant.argv[0] + ": " + std::strerror(error);
    return run;
  }
  Clock::time_point deadline = start + std::chrono::milliseconds(kRunLimitMs);
  bool hung = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now())
                    .count();
    pollfd ready = {out[0], POLLIN, 0};
    int count = poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (count < 0) continue;  // interrupted
    if (count == 0) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    Keep(&run.output, buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  run.wallMs =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  if (hung) {
    run.output +=
        "\n(hung: killed after " + std::to_string(kRunLimitMs) + " ms)";
  }
  run.ok = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}
#endif

// A run counts when it ended with 0 and said what it had to.
bool Check(const Variant& variant, Run* run) {
  if (run->ok && variant.expected != "-" &&
      run->output.find(variant.expected) == std::string::npos) {
    run->ok = false;
  }
  return run->ok;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

bool Parse(int argc, char** argv, int from, std::vector<Variant>* variants) {
  Variant variant;
  int field = 0;
  for (int i = from; i <= argc; ++i) {
    if (i == argc || std::strcmp(argv[i], "---") == 0) {
      if (variant.argv.empty()) return false;
      variants->push_back(variant);
      variant = Variant();
      field = 0;
      continue;
    }
    std::string word = argv[i];
    std::size_t equals = word.find('=');
    if (field == 0) {
      variant.name = word;
    } else if (field == 1) {
      variant.expected = word;
    } else if (variant.argv.empty() && equals != std::string::npos &&
               equals != 0) {
      variant.variables.emplace_back(word.substr(0, equals),
                                     word.substr(equals + 1));
    } else {
      variant.argv.push_back(word);
    }
    ++field;
  }
  return !variants->empty();
}

void Report(const Variant& variant, const Run& run) {
  std::fprintf(stderr, "bench_time: %s failed; its output:\n%s\n",
               variant.name.c_str(), run.output.c_str());
}

int Time(int runs, int pauseMs, const std::vector<Variant>& variants) {
  std::vector<std::vector<double>> walls(variants.size());
  std::vector<std::vector<double>> cpus(variants.size());
  std::vector<int> failed(variants.size(), 0);
  std::vector<bool> wasSet;
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < variants.size(); ++k) {
      std::size_t which = round % 2 == 0 ? k : variants.size() - 1 - k;
      const Variant& variant = variants[which];
      if (pauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
      auto old = Apply(variant, &wasSet);
      Run run = RunOnce(variant);
      Restore(old, wasSet);
      if (!Check(variant, &run)) {
        if (failed[which]++ == 0) Report(variant, run);
        continue;
      }
      walls[which].push_back(run.wallMs);
      if (run.cpuMs >= 0) cpus[which].push_back(run.cpuMs);
    }
  }
  for (std::size_t k = 0; k < variants.size(); ++k) {
    double least = walls[k].empty()
                       ? -1
                       : *std::min_element(walls[k].begin(), walls[k].end());
    std::printf(
        "%s runs %d failed %d wall-median %.3f wall-min %.3f "
        "cpu-median %.3f\n",
        variants[k].name.c_str(), runs, failed[k], Median(walls[k]), least,
        cpus[k].empty() ? -1.0 : Median(cpus[k]));
  }
  return 0;
}

[[maybe_unused]] int Scale(int workers, double seconds,
                           const Variant& variant) {
  std::vector<bool> wasSet;
  Apply(variant, &wasSet);
  std::atomic<long> tests{0};
  std::atomic<long> wrong{0};
  std::atomic<bool> reported{false};
  Clock::time_point start = Clock::now();
  Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        Run run = RunOnce(variant);
        ++tests;
        if (!Check(variant, &run)) {
          ++wrong;
          if (!reported.exchange(true)) Report(variant, run);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s workers %d tests %ld wrong %ld seconds %.3f\n",
              variant.name.c_str(), workers, tests.load(), wrong.load(), took);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_time time RUNS PAUSE_MS VARIANT [--- VARIANT]...\n"
               "       bench_time scale WORKERS SECONDS VARIANT\n"
               "VARIANT: NAME EXPECTED [VAR=VALUE]... PROGRAM [ARGUMENT]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Variant> variants;
  if (argc < 5 || !Parse(argc, argv, 4, &variants)) return Usage();
  std::string mode = argv[1];
  if (mode == "time") {
    int runs = std::atoi(argv[2]);
    int pause = std::atoi(argv[3]);
    if (runs < 1 || pause < 0) return Usage();
    return Time(runs, pause, variants);
  }
#ifndef _WIN32
  // Not on Windows: there, a pipe made inheritable for one worker's run
  // would be inherited by another's too, and hold its end open.
  if (mode == "scale" && variants.size() == 1) {
    int workers = std::atoi(argv[2]);
    double seconds = std::atof(argv[3]);
    if (workers < 1 || seconds <= 0) return Usage();
    return Scale(workers, seconds, variants[0]);
  }
#endif
  return Usage();
}
