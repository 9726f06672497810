// Tiny child programs for the end-to-end tests and the benchmark. One
// source, one behaviour per program, chosen when it is built (a child is
// started with no arguments). Each says what it saw on its standard error,
// which is the runner's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;  // NOLINT(readability-redundant-declaration)
#endif

#include <chrono>

namespace {

#ifdef _WIN32
long ReadIn(char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer,
                static_cast<DWORD>(size), &got, nullptr)) {
    return 0;
  }
  return static_cast<long>(got);
}
bool WriteTo(HANDLE handle, const char* data, std::size_t size) {
  while (size != 0) {
    DWORD put = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &put, nullptr)) {
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}
bool WriteOut(const char* data, std::size_t size) {
  return WriteTo(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
}
void CloseOut() { CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }
void Say(const std::string& text) {
  WriteTo(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
}
std::string WorkingDirectory() {
  char buffer[4096];
  DWORD size = GetCurrentDirectoryA(sizeof buffer, buffer);
  return std::string(buffer, size);
}
unsigned long ProcessId() { return GetCurrentProcessId(); }
// Append-only access makes each write land whole at the end, even with
// another process appending to the same file.
void Append(const char* path, const std::string& text) {
  HANDLE file =
      CreateFileA(path, FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteTo(file, text.data(), text.size());
  CloseHandle(file);
}
bool Exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
// In the current folder, which is the child's own.
const char kLooper[] = "looper.exe";
// Inherits nothing, so that it holds no end of the runner's pipes.
bool StartAndLeave(const char* program) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
#else
long ReadIn(char* buffer, std::size_t size) {
  ssize_t got = read(0, buffer, size);
  return got < 0 ? 0 : static_cast<long>(got);
}
bool WriteTo(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}
bool WriteOut(const char* data, std::size_t size) {
  return WriteTo(1, data, size);
}
void CloseOut() { close(1); }
void Say(const std::string& text) { WriteTo(2, text.data(), text.size()); }
std::string WorkingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
// O_APPEND makes each write land whole at the end, even with another
// process appending to the same file.
void Append(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  WriteTo(fd, text.data(), text.size());
  close(fd);
}
bool Exists(const char* path) { return access(path, F_OK) == 0; }
// In the current folder, which is the child's own.
const char kLooper[] = "./looper";
// With /dev/null for input and output, so that it holds no end of the
// runner's pipes.
bool StartAndLeave(const char* program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0;
}
#endif

long Setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : fallback;
}

// Lines from standard input, read in blocks.
char InBuffer[65536];
long InFilled;
long InAt;

bool ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    if (InAt == InFilled) {
      InFilled = ReadIn(InBuffer, sizeof InBuffer);
      InAt = 0;
      if (InFilled == 0) return !line->empty();
    }
    char c = InBuffer[InAt++];
    if (c == '\n') return true;
    *line += c;
  }
}

bool WriteLine(long value) {
  std::string text = std::to_string(value) + "\n";
  return WriteOut(text.data(), text.size());
}

// The same bytes on both sides: a position's byte depends on the position.
unsigned char PatternByte(unsigned long long at) {
  return static_cast<unsigned char>((at * 2654435761ull) >> 13);
}

[[maybe_unused]] int Adder() {
  std::string line;
  long lines = 0;
  while (ReadLine(&line)) {
    ++lines;
    if (!WriteLine(std::strtol(line.c_str(), nullptr, 10) + 1)) break;
  }
  Say("adder: end of input after " + std::to_string(lines) + " lines\n");
  return 0;
}

[[maybe_unused]] int Pinger() {
  long rounds = Setting("MIRB_TEST_ROUNDS", 300);
  std::string line;
  // One-digit lines: a round trip is two bytes each way.
  for (long i = 1; i <= rounds; ++i) {
    if (!WriteLine(i % 9) || !ReadLine(&line) ||
        std::strtol(line.c_str(), nullptr, 10) != i % 9 + 1) {
      Say("pinger: wrong answer in round " + std::to_string(i) + "\n");
      return 1;
    }
  }
  Say("pinger: " + std::to_string(rounds) + " round trips ok\n");
  return 0;
}

[[maybe_unused]] int Quitter() {
  Say("quitter: done\n");
  return 0;
}

[[maybe_unused]] int Drainer() {
  static char buffer[65536];
  unsigned long long total = 0;
  for (long got; (got = ReadIn(buffer, sizeof buffer)) > 0;) total += got;
  Say("drainer: end of input after " + std::to_string(total) + " bytes\n");
  return 0;
}

[[maybe_unused]] int Blaster() {
  const unsigned long long size = static_cast<unsigned long long>(
      Setting("MIRB_TEST_BYTES", 64L * 1024 * 1024));
  bool sent = true;
  std::thread writer([&] {
    static unsigned char block[65536];
    for (unsigned long long at = 0; at < size && sent;) {
      std::size_t count = sizeof block;
      if (size - at < count) count = static_cast<std::size_t>(size - at);
      for (std::size_t i = 0; i < count; ++i) block[i] = PatternByte(at + i);
      sent = WriteOut(reinterpret_cast<char*>(block), count);
      at += count;
    }
    CloseOut();
  });
  static char buffer[65536];
  unsigned long long received = 0;
  bool intact = true;
  for (long got; (got = ReadIn(buffer, sizeof buffer)) > 0;) {
    for (long i = 0; i < got; ++i) {
      intact = intact && static_cast<unsigned char>(buffer[i]) ==
                             PatternByte(received + i);
    }
    received += got;
  }
  writer.join();
  Say("blaster: sent " + std::string(sent ? "all" : "not all") + ", received " +
      std::to_string(received) +
      (intact ? " bytes intact\n" : " bytes, damaged\n"));
  return 0;
}

[[maybe_unused]] int WorkingDirectoryTeller() {
  Say("cwd: " + WorkingDirectory() + "\n");
  return 0;
}

#ifdef _WIN32
// Says which priority class the system gave it, in hexadecimal as the
// system's constants are written.
[[maybe_unused]] int PriorityTeller() {
  char text[32];
  std::snprintf(
      text, sizeof text, "priority: 0x%lx\n",
      static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())));
  Say(text);
  return 0;
}
#endif

// Writes until its output refuses; a writer whose reader has gone is ended
// by the system where that is the system's way, before it can say so.
[[maybe_unused]] int Writer() {
  Say("writer: started\n");
  static char block[4096];
  std::memset(block, 'w', sizeof block);
  while (WriteOut(block, sizeof block)) {
  }
  Say("writer: write refused\n");
  return 0;
}

// A jury that finds its contestant gone: once its input has ended it still
// writes more than a pipe holds, then its verdict to the file named by
// MIRB_TEST_VERDICT, and ends with exit code 0. Where a write without a
// reader ends the writer, no verdict is written.
[[maybe_unused]] int Juror() {
  static char buffer[65536];
  while (ReadIn(buffer, sizeof buffer) > 0) {
  }
  const unsigned long size = 1024UL * 1024;
  std::memset(buffer, 'j', sizeof buffer);
  unsigned long sent = 0;
  while (sent < size && WriteOut(buffer, sizeof buffer)) sent += sizeof buffer;
  const char* path = std::getenv("MIRB_TEST_VERDICT");
  if (path != nullptr) {
    if (std::FILE* verdict = std::fopen(path, "w")) {
      std::fprintf(verdict, "wrong answer: contestant left, %lu of %lu sent\n",
                   sent, size);
      std::fclose(verdict);
    }
  }
  Say("juror: verdict written\n");
  return 0;
}

// A jury that opens its verdict file (named by MIRB_TEST_VERDICT) before it
// says anything on its standard error, then writes `ok` there: where its
// standard error came closed, the file takes that descriptor and the line.
[[maybe_unused]] int Chatty() {
  const char* path = std::getenv("MIRB_TEST_VERDICT");
  std::FILE* verdict = path != nullptr ? std::fopen(path, "w") : nullptr;
  if (verdict == nullptr) return 1;
  Say("chatty: asked 3 questions\n");
  std::fputs("ok\n", verdict);
  std::fclose(verdict);
  return 0;
}

// Starts a sleeper beside itself, with every inheritable handle passed on,
// and ends at once: the sleeper outlives the run.
[[maybe_unused]] int Spawner() {
#ifdef _WIN32
  char name[MAX_PATH * 4];
  DWORD size = GetModuleFileNameA(nullptr, name, sizeof name);
  std::string path(name, size);
  path = path.substr(0, path.find_last_of("\\/") + 1) + "sleeper.exe";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    Say("spawner: cannot start " + path + "\n");
    return 1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
#else
  std::string path = WorkingDirectory() + "/sleeper";
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
    Say("spawner: cannot start " + path + "\n");
    return 1;
  }
#endif
  Say("spawner: started sleeper\n");
  return 0;
}

#ifndef _WIN32
std::string StatusLine(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      std::istringstream value(line.substr(name.size() + 1));
      std::string word;
      value >> word;
      return word;
    }
  }
  return "?";
}

int ThreadNice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}
#endif

// The signal mask it started with and the signals it ignores, as the
// system records them (hexadecimal sets, signal n as bit n - 1).
[[maybe_unused]] int SignalTeller() {
#ifdef _WIN32
  Say("signals: none here\n");
#else
  Say("signals: blocked " + StatusLine("SigBlk") + " ignored " +
      StatusLine("SigIgn") + "\n");
#endif
  return 0;
}

// The nice value of its main thread and of three threads started first of
// all: a priority applied after the start reaches only some of them.
[[maybe_unused]] int ThreadTeller() {
#ifdef _WIN32
  Say("threads: none here\n");
#else
  int seen[3] = {0, 0, 0};
  std::thread threads[3];
  for (int i = 0; i < 3; ++i) {
    threads[i] = std::thread([&seen, i] { seen[i] = ThreadNice(); });
  }
  for (std::thread& thread : threads) thread.join();
  Say("threads: " + std::to_string(ThreadNice()) + " " +
      std::to_string(seen[0]) + " " + std::to_string(seen[1]) + " " +
      std::to_string(seen[2]) + "\n");
#endif
  return 0;
}

// Does nothing for a while, then ends.
[[maybe_unused]] int Sleeper() {
  long milliseconds = Setting("MIRB_TEST_SLEEP_MS", 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  Say("sleeper: done\n");
  return 0;
}

// Never ends by itself: every 20 ms it appends a line with its process id
// to the file named by MIRB_TEST_HEARTBEAT, so that a test sees whether it
// still runs and which process it is.
[[maybe_unused]] int Looper() {
  const char* path = std::getenv("MIRB_TEST_HEARTBEAT");
  if (path == nullptr) {
    Say("looper: MIRB_TEST_HEARTBEAT is not set\n");
    return 1;
  }
  const std::string beat = "looper " + std::to_string(ProcessId()) + "\n";
  for (;;) {
    Append(path, beat);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends its main thread first, while another thread still has a line to
// write a while later: the process lasts until that thread has ended.
[[maybe_unused]] int Outliver() {
  std::thread last([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Say("outliver: last thread done\n");
  });
  last.detach();
  Say("outliver: main thread ends\n");
#ifdef _WIN32
  ExitThread(0);
#else
  pthread_exit(nullptr);
#endif
}

// Starts a looper from its own folder, waits for its first beat and ends,
// leaving it behind as a program of the run that nobody waits for.
[[maybe_unused]] int Starter() {
  const char* path = std::getenv("MIRB_TEST_HEARTBEAT");
  if (path == nullptr || !StartAndLeave(kLooper)) {
    Say("starter: cannot start the looper\n");
    return 1;
  }
  for (int waited = 0; waited < 10000 && !Exists(path); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Say("starter: done\n");
  return 0;
}

}  // namespace

int main() {
#if defined(MIRB_CHILD_ADDER)
  return Adder();
#elif defined(MIRB_CHILD_PINGER)
  return Pinger();
#elif defined(MIRB_CHILD_QUITTER)
  return Quitter();
#elif defined(MIRB_CHILD_DRAINER)
  return Drainer();
#elif defined(MIRB_CHILD_BLASTER)
  return Blaster();
#elif defined(MIRB_CHILD_CWD)
  return WorkingDirectoryTeller();
#elif defined(MIRB_CHILD_PRIORITY)
  return PriorityTeller();
#elif defined(MIRB_CHILD_WRITER)
  return Writer();
#elif defined(MIRB_CHILD_SLEEPER)
  return Sleeper();
#elif defined(MIRB_CHILD_JUROR)
  return Juror();
#elif defined(MIRB_CHILD_CHATTY)
  return Chatty();
#elif defined(MIRB_CHILD_SPAWNER)
  return Spawner();
#elif defined(MIRB_CHILD_SIGNALS)
  return SignalTeller();
#elif defined(MIRB_CHILD_THREADS)
  return ThreadTeller();
#elif defined(MIRB_CHILD_LOOPER)
  return Looper();
#elif defined(MIRB_CHILD_STARTER)
  return Starter();
#elif defined(MIRB_CHILD_OUTLIVER)
  return Outliver();
#else
#error "no child behaviour chosen"
#endif
}
