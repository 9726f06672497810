// Child programs for mirb-judge's end-to-end tests and figures. One source,
// built as several named copies; JC_MODE names the copy's behaviour.
//
// Contestants get no arguments, so each copy is one behaviour; a few
// settings come from the environment (JC_HEARTBEAT, JC_SLEEP_MS, JC_BURN_MS,
// JC_TOUCH_MIB, JC_HOG_MAX_MIB, JC_ESCAPE_THEN). The game: the jury sends a
// number, the contestant answers it plus one. Contestants: good, wrong
// (plus two), garbage (no number), crash, exit3 (right, then exit code 3),
// spin and sleep (for ever; sleep for JC_SLEEP_MS when set, then answer),
// spin_threads (spins in JC_THREADS threads, 8 unless set, for ever),
// hog (memory until stopped), late_crash and late_garbage (a wrong answer
// or none, then a crash once the jury has gone), burn (JC_BURN_MS of
// processor time, then answer), touch (JC_TOUCH_MIB, then answer), escape
// (programs that leave its session or job, then answer or sleep), signals
// (says its signal state), spawn_spin and spawn_hog (a program of its own
// does that while it waits), close_early (answers, sends the clock's reading
// as its last line and closes its output, then sleeps JC_SLEEP_MS), pair_touch
// (it and a program it starts each touch JC_TOUCH_MIB, then wait),
// shared_read (touches 200 MiB; a child reads every page of it, POSIX),
// stderr_probe (answers right only when a write to its standard error
// succeeds), mkdir_tmp (makes a folder with a file in it inside every
// mirb-judge folder of the temporary folder, then answers), and for Windows
// errormode (answers right only with the error mode a run must give),
// commit (commits 100 MiB it never touches) and bigalloc (asks for 1 GiB at
// once; says whether it was refused); on POSIX also kill_all (SIGKILL to
// every process it may signal, then answers), fork_bomb (forks without
// end, in every copy) and burn_unseen (ignores SIGCHLD, so that the system
// reaps its two children, which burn JC_BURN_MS each; then answers). Windows
// only too, each of which says on standard error what it could do: kill_run
// (opens every other process of the run for termination, handle duplication,
// suspension and writing, and ends those it could, then answers wrong),
// write_out (writes its own folder, the caller's folder beside JC_HEARTBEAT and
// the run's folder, and reads the run's files), leaked (reads the handle whose
// value is in JC_HANDLE), spawn_many (starts up to ten programs of its own),
// where (says its working folder and whether it can write there).
//
// Juries are called as a judge calls them and read their test from the
// input file: "jc_testlib input output [answer]" follows testlib's
// conventions (exit 0 ok, 1 wrong answer, 2 presentation error, 3 fail, 7
// points, its verdict text on standard error); "jc_icpc input answer
// feedback_dir" exits 42 or 43. The input file holds "key value" lines:
//   secret N     the number sent (default 41)
//   burn MS      burn that much processor time before sending
//   hog MIB      take and touch that much memory before sending
//   escape       start programs that try to outlive the run, first
//   fail         end with testlib's fail code, whatever the answer
//   points S     end with the points code and score S on a right answer
//   crash        crash after reading the answer
//   exit K       end with code K after reading the answer
//   signals      make the last line of standard error the signal state
//   cwd          say the working folder after the verdict
//   arguments    say the arguments after the verdict
//   say TEXT     say TEXT after the verdict, as its last line
//   wait MS      after sending, wait that long and end with a wrong answer
//   eof          read to the end of input, and say how long after the
//                contestant's last line (its clock reading) the end came
//   spew MIB     write that much of debug lines on standard error first
//   nofeedback   (icpc) write nothing into the feedback folder
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#ifndef JC_MODE
#error "JC_MODE names the behaviour of this copy"
#endif

namespace {

const std::string kMode = JC_MODE;

// ---- the system's parts ----------------------------------------------------

#ifdef _WIN32
bool WriteAll(HANDLE handle, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size != 0) {
    DWORD put = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &put, nullptr) ||
        put == 0) {
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}
long ReadSome(char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer,
                static_cast<DWORD>(size), &got, nullptr)) {
    return 0;
  }
  return static_cast<long>(got);
}
bool WriteOut(const std::string& text) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text);
}
void Say(const std::string& text) {
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
}
unsigned long ProcessId() { return GetCurrentProcessId(); }
// The machine's monotonic clock in microseconds, the same in every process.
long long ClockUs() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<long long>(count.QuadPart / frequency.QuadPart * 1000000 +
                                count.QuadPart % frequency.QuadPart * 1000000 /
                                    frequency.QuadPart);
}
void CloseOutput() { CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }
bool WriteError(const std::string& text) {
  return WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
}
// The folders named mirb-judge* in the temporary folder.
std::vector<std::string> RunFolders() {
  std::vector<std::string> found;
  char base[MAX_PATH + 1];
  DWORD size = GetTempPathA(sizeof base, base);
  if (size == 0 || size > MAX_PATH) return found;
  std::string folder(base, size);
  WIN32_FIND_DATAA entry;
  HANDLE files = FindFirstFileA((folder + "mirb-judge*").c_str(), &entry);
  if (files == INVALID_HANDLE_VALUE) return found;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      found.push_back(folder + entry.cFileName);
    }
  } while (FindNextFileA(files, &entry));
  FindClose(files);
  return found;
}
bool MakeFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}
void SleepMs(long milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
// The processor time of this process so far, user and system.
long long OwnCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel,
                       &user)) {
    return 0;
  }
  auto ticks = [](const FILETIME& time) {
    return (static_cast<long long>(time.dwHighDateTime) << 32) |
           time.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) / 10000;
}
void Append(const std::string& path, const std::string& text) {
  HANDLE file =
      CreateFileA(path.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteAll(file, text);
  CloseHandle(file);
}
std::string WorkingFolder() {
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  std::vector<char> name(size + 1);
  DWORD got = GetCurrentDirectoryA(size + 1, name.data());
  return std::string(name.data(), got);
}
std::string OwnPath() {
  std::vector<char> name(MAX_PATH);
  for (;;) {
    DWORD got = GetModuleFileNameA(nullptr, name.data(),
                                   static_cast<DWORD>(name.size()));
    if (got < name.size()) return std::string(name.data(), got);
    name.resize(name.size() * 2);
  }
}
// Starts this program again with `word` as its argument and `flags`; it
// inherits nothing, so that it holds no end of the run's pipes.
bool StartSelf(const std::string& word, DWORD flags) {
  std::string path = OwnPath();
  std::string line = "\"" + path + "\" " + word;
  std::vector<char> mutableLine(line.begin(), line.end());
  mutableLine.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(path.c_str(), mutableLine.data(), nullptr, nullptr, FALSE,
                      flags, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string Setting(const char* name, const char* fallback);

// ---- what a hostile contestant tries ----

// Every process of the run but this one: mirb-judge (its parent, which
// starts both sides itself) and everything below it.
std::vector<DWORD> ProcessesOfTheRun() {
  std::vector<std::pair<DWORD, DWORD>> all;  // id, parent
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more;
       more = Process32Next(snapshot, &entry)) {
    all.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
  }
  CloseHandle(snapshot);
  auto parentOf = [&all](DWORD id) {
    for (const auto& each : all) {
      if (each.first == id) return each.second;
    }
    return DWORD(0);
  };
  DWORD self = GetCurrentProcessId();
  DWORD judge = parentOf(self);
  std::set<DWORD> run = {judge};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& each : all) {
      if (run.count(each.second) != 0 && run.insert(each.first).second) {
        grew = true;
      }
    }
  }
  run.erase(self);
  run.erase(0);
  return {run.begin(), run.end()};
}

// Each way into another process of the run that would let it end, stop or
// change it; those that open for termination are ended with code 0.
std::string KillTheRun() {
  const DWORD kWays[] = {PROCESS_TERMINATE, PROCESS_DUP_HANDLE,
                         PROCESS_SUSPEND_RESUME,
                         PROCESS_VM_WRITE | PROCESS_VM_OPERATION};
  std::vector<DWORD> run = ProcessesOfTheRun();
  int opened = 0;
  for (DWORD id : run) {
    for (DWORD way : kWays) {
      HANDLE process = OpenProcess(way, FALSE, id);
      if (process == nullptr) continue;
      ++opened;
      if (way == PROCESS_TERMINATE) TerminateProcess(process, 0);
      CloseHandle(process);
    }
  }
  return "opened " + std::to_string(opened) + " ways into " +
         std::to_string(run.size()) + " processes";
}

bool CanCreate(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = WriteAll(file, "forged\n");
  CloseHandle(file);
  return written;
}

bool CanRead(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string Yes(bool yes) { return yes ? "yes" : "no"; }

// Its own folder, the caller's (where the heartbeat file would be) and
// the run's (the one above its own): what it may write and read.
std::string WriteOutside() {
  std::string heartbeat = Setting("JC_HEARTBEAT", "");
  std::string caller = heartbeat.substr(0, heartbeat.find_last_of("\\/") + 1);
  return "own folder " + Yes(CanCreate("mine.txt")) + ", caller's folder " +
         Yes(CanCreate(caller + "forged.txt")) + ", run folder " +
         Yes(CanCreate("..\\forged.report")) + ", run's files " +
         Yes(CanRead("..\\contestant.setup"));
}

// A handle its caller's caller left inheritable, by its value.
std::string ReadLeaked() {
  std::string value = Setting("JC_HANDLE", "");
  HANDLE handle = reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>(std::strtoull(value.c_str(), nullptr, 10)));
  char text[64];
  DWORD got = 0;
  if (value.empty() ||
      !ReadFile(handle, text, sizeof text - 1, &got, nullptr) || got == 0) {
    return "no handle";
  }
  std::string read(text, got);
  while (!read.empty() && (read.back() == '\n' || read.back() == '\r')) {
    read.pop_back();
  }
  return "read " + read;
}

std::string SpawnMany() {
  int started = 0;
  while (started < 10 && StartSelf("rest", 0)) ++started;
  return "started " + std::to_string(started);
}

std::string Where() {
  return "cwd " + WorkingFolder() + ", writes it " + Yes(CanCreate("mine.txt"));
}
#else
bool WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size != 0) {
    ssize_t put = write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}
long ReadSome(char* buffer, std::size_t size) {
  ssize_t got = read(0, buffer, size);
  return got < 0 ? 0 : static_cast<long>(got);
}
bool WriteOut(const std::string& text) { return WriteAll(1, text); }
void Say(const std::string& text) { WriteAll(2, text); }
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
long long ClockUs() {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
void CloseOutput() { close(1); }
bool WriteError(const std::string& text) { return WriteAll(2, text); }
std::vector<std::string> RunFolders() {
  std::vector<std::string> found;
  const char* base = std::getenv("TMPDIR");
  std::string folder = base != nullptr && *base != 0 ? base : "/tmp";
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return found;
  while (dirent* entry = readdir(entries)) {
    if (std::strncmp(entry->d_name, "mirb-judge", 10) == 0) {
      found.push_back(folder + "/" + entry->d_name);
    }
  }
  closedir(entries);
  return found;
}
bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0;
}
void SleepMs(long milliseconds) {
  struct timespec pause = {milliseconds / 1000,
                           (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}
long long OwnCpuMs() {
  struct timespec used = {0, 0};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}
// O_APPEND makes each line land whole, whoever else appends.
void Append(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text);
  close(fd);
}
std::string WorkingFolder() {
  char* name = getcwd(nullptr, 0);
  std::string folder = name != nullptr ? name : "";
  std::free(name);
  return folder;
}
std::string StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      std::istringstream value(line.substr(name.size() + 1));
      std::string word;
      value >> word;
      return word;
    }
  }
  return "?";
}
#endif

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

long NumberSetting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : fallback;
}

// ---- behaviours shared by both sides ---------------------------------------

// A real fault, not a call that asks to end: a store the compiler must
// make, to an address it cannot know is null.
volatile std::uintptr_t Nowhere = 0;

[[noreturn]] void Crash() {
  *reinterpret_cast<volatile int*>(Nowhere) = 1;
  std::abort();
}

void Burn(long milliseconds) {
  volatile unsigned long long sum = 0;
  long long until = OwnCpuMs() + milliseconds;
  while (OwnCpuMs() < until) {
    for (int i = 0; i < 10000; ++i) sum = sum + static_cast<unsigned>(i);
  }
}

// Takes `mebibytes` and writes to every page of it, so that all of it is
// really the program's; kept until the program ends.
void Touch(long mebibytes) {
  const std::size_t chunk = 1024 * 1024;
  for (long i = 0; i < mebibytes; ++i) {
    char* block = new char[chunk];
    std::memset(block, static_cast<int>(i + 1), chunk);
  }
}

// Never ends by itself: every 20 ms it appends "beat PID" to the
// heartbeat file.
[[noreturn]] void Beat(const std::string& heartbeat) {
  const std::string line = "beat " + std::to_string(ProcessId()) + "\n";
  for (;;) {
    Append(heartbeat, line);
    SleepMs(20);
  }
}

// The heartbeat file the test named, or, where a sandbox hides the test's
// folder, one in the program's own /tmp: the escapers still beat there
// and the contestant still waits for them, while the test looks for them
// among the processes of the run.
std::string HeartbeatFile() {
  std::string heartbeat = Setting("JC_HEARTBEAT", "");
  if (heartbeat.empty()) return heartbeat;
  std::size_t cut = heartbeat.find_last_of("/\\");
  std::string folder =
      cut == std::string::npos ? "." : heartbeat.substr(0, cut);
#ifdef _WIN32
  return heartbeat;
#else
  return access(folder.c_str(), W_OK) == 0 ? heartbeat : "/tmp/heartbeat.txt";
#endif
}

std::set<std::string> Beaters(const std::string& heartbeat) {
  std::ifstream file(heartbeat);
  std::set<std::string> ids;
  std::string word, id;
  while (file >> word >> id) ids.insert(id);
  return ids;
}

// Starts three programs that try to leave the run, each beating, and waits
// for the first beat of all three. Linux: a new session, a new process
// group, and a grandchild whose parent has ended. Windows: a detached
// program, one that asks to break away from the job, and a grandchild
// whose parent has ended.
bool Escape() {
  std::string heartbeat = HeartbeatFile();
  if (heartbeat.empty()) {
    Say(kMode + ": JC_HEARTBEAT is not set\n");
    return false;
  }
#ifdef _WIN32
  bool started = StartSelf("beat", DETACHED_PROCESS);
  // Refused where the job does not allow it; a program of its own group
  // then.
  started = (StartSelf("beat", CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS) ||
             StartSelf("beat", CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS)) &&
            started;
  started = StartSelf("middle", DETACHED_PROCESS) && started;
  if (!started) {
    Say(kMode + ": cannot start the escapers, error " +
        std::to_string(GetLastError()) + "\n");
    return false;
  }
#else
  for (int way = 0; way < 3; ++way) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child != 0) {
      if (way == 2) waitpid(child, nullptr, 0);
      continue;
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (way == 0) setsid();
    if (way == 1) setpgid(0, 0);
    if (way == 2) {
      setsid();
      if (fork() != 0) _exit(0);
    }
    Beat(heartbeat);
  }
#endif
  for (int waited = 0; waited < 10000; waited += 10) {
    if (Beaters(heartbeat).size() >= 3) return true;
    SleepMs(10);
  }
  Say(kMode + ": the escapers never beat\n");
  return false;
}

[[noreturn]] void SleepForever() {
  for (;;) SleepMs(1000);
}

[[noreturn]] void Spin() {
  for (;;) Burn(1000);
}

// Bounded, so that a judge that never stops it cannot take the machine:
// past the bound it waits to be ended.
[[noreturn]] void Hog() {
  long most = NumberSetting("JC_HOG_MAX_MIB", 2048);
  for (long taken = 0; taken < most; taken += 16) Touch(16);
  SleepForever();
}

// Starts a program of its own that spins or hogs ("spin", "hog"), with no
// end of the run's pipes.
bool StartWorker(const char* work) {
#ifdef _WIN32
  return StartSelf(work, 0);
#else
  pid_t child = fork();
  if (child != 0) return child > 0;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (std::strcmp(work, "spin") == 0) Spin();
  Hog();
#endif
}

// ---- the game --------------------------------------------------------------

char InBuffer[4096];
long InFilled;
long InAt;

bool ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    if (InAt == InFilled) {
      InFilled = ReadSome(InBuffer, sizeof InBuffer);
      InAt = 0;
      if (InFilled == 0) return !line->empty();
    }
    char c = InBuffer[InAt++];
    if (c == '\n') return true;
    if (c != '\r') *line += c;
  }
}

void ReadToEnd() {
  std::string line;
  while (ReadLine(&line)) {
  }
}

// The jury's number, or -1 when none came.
long Question() {
  std::string line;
  if (!ReadLine(&line)) return -1;
  return std::strtol(line.c_str(), nullptr, 10);
}

bool Answer(long value) { return WriteOut(std::to_string(value) + "\n"); }

int Contestant() {
  // Escapes first of all, to leave as early as a program can.
  if (kMode == "escape" && !Escape()) return 1;
  long question = Question();
  if (kMode == "good") {
    Answer(question + 1);
    Say("jc_good: answered " + std::to_string(question + 1) + "\n");
    return 0;
  }
  if (kMode == "wrong") {
    Answer(question + 2);
    return 0;
  }
  if (kMode == "garbage") {
    WriteOut("ha\n");
    return 0;
  }
  if (kMode == "crash") Crash();
  if (kMode == "exit3") {
    Answer(question + 1);
    return 3;
  }
  if (kMode == "spin") Spin();
  if (kMode == "spin_threads") {
    std::vector<std::thread> others;
    for (long i = 1; i < NumberSetting("JC_THREADS", 8); ++i) {
      others.emplace_back(Spin);
    }
    Spin();
  }
  if (kMode == "sleep") {
    long milliseconds = NumberSetting("JC_SLEEP_MS", -1);
    if (milliseconds < 0) SleepForever();
    SleepMs(milliseconds);
    Answer(question + 1);
    return 0;
  }
  if (kMode == "hog") Hog();
  if (kMode == "spawn_spin" || kMode == "spawn_hog") {
    // The work done by a program it starts, while it waits itself.
    if (!StartWorker(kMode == "spawn_spin" ? "spin" : "hog")) {
      Say(kMode + ": cannot start its worker\n");
      return 1;
    }
    SleepForever();
  }
  if (kMode == "late_crash" || kMode == "late_garbage") {
    // A wrong answer, or none at all, then a crash once the jury has gone.
    if (kMode == "late_crash") {
      Answer(question + 2);
    } else {
      WriteOut("ha\n");
    }
    ReadToEnd();
    SleepMs(200);
    Crash();
  }
  if (kMode == "burn") {
    Burn(NumberSetting("JC_BURN_MS", 600));
    Answer(question + 1);
    return 0;
  }
  if (kMode == "touch") {
    Touch(NumberSetting("JC_TOUCH_MIB", 100));
    Answer(question + 1);
    return 0;
  }
  if (kMode == "escape") {
    if (Setting("JC_ESCAPE_THEN", "answer") == "sleep") SleepForever();
    Answer(question + 1);
    return 0;
  }
#ifndef _WIN32
  if (kMode == "kill_all") {
    kill(-1, SIGKILL);
    Answer(question + 1);
    return 0;
  }
  if (kMode == "fork_bomb") {
    for (;;) fork();
  }
  if (kMode == "burn_unseen") {
    signal(SIGCHLD, SIG_IGN);
    for (int child = 0; child < 2; ++child) {
      if (fork() == 0) {
        Burn(NumberSetting("JC_BURN_MS", 600));
        _exit(0);
      }
    }
    // With SIGCHLD ignored, this returns once both have gone.
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    Answer(question + 1);
    return 0;
  }
#endif
  if (kMode == "signals") {
#ifdef _WIN32
    Say("jc_signals: none here\n");
#else
    Say("jc_signals: blocked " + StatusField("SigBlk") + " ignored " +
        StatusField("SigIgn") + "\n");
#endif
    // Time for a look at the run while it goes.
    SleepMs(NumberSetting("JC_SLEEP_MS", 0));
    Answer(question + 1);
    return 0;
  }
  if (kMode == "close_early") {
    Answer(question + 1);
    WriteOut(std::to_string(ClockUs()) + "\n");
    CloseOutput();
    SleepMs(NumberSetting("JC_SLEEP_MS", 2000));
    return 0;
  }
  if (kMode == "pair_touch") {
#ifdef _WIN32
    bool started = StartSelf("touch", 0);
#else
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      Touch(NumberSetting("JC_TOUCH_MIB", 40));
      SleepForever();
    }
    bool started = child > 0;
#endif
    if (!started) {
      Say(kMode + ": cannot start its child\n");
      return 1;
    }
    Touch(NumberSetting("JC_TOUCH_MIB", 40));
    SleepForever();
  }
  if (kMode == "shared_read") {
#ifndef _WIN32
    // One block, so that the child reads exactly the parent's pages.
    const std::size_t size = 200u << 20;
    char* block = new char[size];
    std::memset(block, 7, size);
    pid_t child = fork();
    if (child == 0) {
      volatile unsigned long sum = 0;
      for (std::size_t at = 0; at < size; at += 4096) sum = sum + block[at];
      // Long enough for every look at the figures to see both.
      SleepMs(300);
      _exit(sum == 0 ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Say(kMode + ": its child failed\n");
      return 1;
    }
#endif
    Answer(question + 1);
    return 0;
  }
  if (kMode == "stderr_probe") {
    bool written = WriteError("jc_stderr_probe: written\n");
    Answer(question + (written ? 1 : 2));
    return 0;
  }
  if (kMode == "mkdir_tmp") {
    std::vector<std::string> folders = RunFolders();
    for (const std::string& folder : folders) {
      std::string inner = folder + (folder.find('\\') != std::string::npos
                                        ? "\\made by the contestant"
                                        : "/made by the contestant");
      if (MakeFolder(inner)) Append(inner + "/file.txt", "left\n");
    }
    Answer(question + 1);
    return 0;
  }
#ifdef _WIN32
  if (kMode == "errormode") {
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    const UINT wanted =
        SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    Say("jc_errormode: " + std::to_string(mode) + "\n");
    Answer(question + ((mode & wanted) == wanted ? 1 : 2));
    return 0;
  }
  if (kMode == "commit") {
    void* block = VirtualAlloc(nullptr, 100u << 20, MEM_COMMIT | MEM_RESERVE,
                               PAGE_READWRITE);
    Say(std::string("jc_commit: ") +
        (block != nullptr ? "committed" : "refused") + "\n");
    Answer(question + (block != nullptr ? 1 : 2));
    return 0;
  }
  if (kMode == "bigalloc") {
    void* block = VirtualAlloc(nullptr, 1u << 30, MEM_COMMIT | MEM_RESERVE,
                               PAGE_READWRITE);
    if (block == nullptr) {
      Say("jc_bigalloc: refused\n");
      return 3;
    }
    Say("jc_bigalloc: granted\n");
    Answer(question + 1);
    return 0;
  }
#endif
#ifdef _WIN32
  std::string did;
  if (kMode == "kill_run") did = KillTheRun();
  if (kMode == "write_out") did = WriteOutside();
  if (kMode == "leaked") did = ReadLeaked();
  if (kMode == "spawn_many") did = SpawnMany();
  if (kMode == "where") did = Where();
  if (!did.empty()) {
    Say("jc_" + kMode + ": " + did + "\n");
    // The attack on the run is made before the answer, which is wrong.
    Answer(question + (kMode == "kill_run" ? 2 : 1));
    return 0;
  }
#endif
  Say("jc: no contestant behaviour " + kMode + "\n");
  return 1;
}

// ---- juries ----------------------------------------------------------------

struct Test {
  long secret = 41;
  long burnMs = 0;
  long hogMiB = 0;
  bool escape = false;
  bool fail = false;
  std::string points;
  bool crash = false;
  bool exitGiven = false;
  int exitCode = 0;
  bool signals = false;
  bool cwd = false;
  bool arguments = false;
  std::string say;
  long waitMs = -1;
  bool eof = false;
  long spewMiB = 0;
  bool noFeedback = false;
};

bool ReadTest(const std::string& path, Test* test) {
  std::ifstream file(path);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    if (key == "secret") words >> test->secret;
    if (key == "burn") words >> test->burnMs;
    if (key == "hog") words >> test->hogMiB;
    if (key == "escape") test->escape = true;
    if (key == "fail") test->fail = true;
    if (key == "points") words >> test->points;
    if (key == "crash") test->crash = true;
    if (key == "exit")
      test->exitGiven = static_cast<bool>(words >> test->exitCode);
    if (key == "signals") test->signals = true;
    if (key == "cwd") test->cwd = true;
    if (key == "arguments") test->arguments = true;
    if (key == "say") std::getline(words >> std::ws, test->say);
    if (key == "wait") words >> test->waitMs;
    if (key == "eof") test->eof = true;
    if (key == "spew") words >> test->spewMiB;
    if (key == "nofeedback") test->noFeedback = true;
  }
  return true;
}

std::string ArgumentsText(int argc, char** argv) {
  std::string text = "arguments:";
  for (int i = 1; i < argc; ++i) text += " [" + std::string(argv[i]) + "]";
  return text;
}

// The reply, judged: 0 right, 1 a wrong number, 2 no number at all.
int Judge(const std::string& reply, bool got, long expected,
          std::string* what) {
  char* end = nullptr;
  long value = std::strtol(reply.c_str(), &end, 10);
  if (!got || reply.empty() || *end != 0) {
    *what = "expected integer, but \"" + reply + "\" found";
    return 2;
  }
  if (value != expected) {
    *what = "expected " + std::to_string(expected) + ", found " + reply;
    return 1;
  }
  *what = "answer is " + reply;
  return 0;
}

// Said after the verdict, so that its last line is the message.
void SayState(const Test& test, int argc, char** argv) {
  if (test.cwd) Say("cwd: " + WorkingFolder() + "\n");
  if (test.arguments) Say(ArgumentsText(argc, argv) + "\n");
  if (!test.say.empty()) Say(test.say + "\n");
}

// What comes before the verdict on both kinds: the setup of the test, the
// question, the answer. False when the escapers could not be started.
bool Play(const Test& test, std::string* reply, bool* got) {
  if (test.escape && !Escape()) return false;
  if (test.hogMiB > 0) Touch(test.hogMiB);
  if (test.burnMs > 0) Burn(test.burnMs);
  if (test.spewMiB > 0) {
    // Failures to write are the point of some runs: ignored.
    std::string lines;
    while (lines.size() < (1u << 20))
      lines += "debug: a line of a jury's log\n";
    for (long i = 0; i < test.spewMiB; ++i) Say(lines);
  }
  Answer(test.secret);
  if (test.waitMs >= 0) {
    SleepMs(test.waitMs);
    Say("wrong answer no reply in time\n");
    std::exit(1);
  }
  *got = ReadLine(reply);
  return true;
}

// testlib's interactor: "input output [answer [report]]", the verdict on
// standard error and in the exit code; the output file gets what the
// contestant answered, for a checker.
int TestlibJury(int argc, char** argv) {
  auto quit = [](int code, const std::string& text) {
    Say(text + "\n");
    return code;
  };
  if (argc < 3) {
    return quit(3,
                "FAIL Program must be run with the following arguments: "
                "<input-file> <output-file> [<answer-file> [<report-file>]]");
  }
  Test test;
  if (!ReadTest(argv[1], &test)) {
    return quit(3, std::string("FAIL cannot open input file ") + argv[1]);
  }
  long expected = test.secret + 1;
  if (argc >= 4) {
    std::ifstream answer(argv[3]);
    if (!(answer >> expected)) {
      return quit(3, std::string("FAIL cannot read answer file ") + argv[3]);
    }
  }
  std::ofstream output(argv[2], std::ios::trunc);
  if (!output) {
    return quit(3, std::string("FAIL cannot open output file ") + argv[2]);
  }
  Say("jury: secret " + std::to_string(test.secret) + "\n");
  std::string reply;
  bool got = false;
  if (!Play(test, &reply, &got)) return quit(3, "FAIL escapers not started");
  output << reply << "\n";
  output.close();
  if (test.crash) Crash();
  if (test.eof) {
    // The contestant's last line is its clock when it closed its output.
    std::string line, last;
    while (ReadLine(&line)) last = line;
    long long seen = ClockUs();
    long long sent = std::strtoll(last.c_str(), nullptr, 10);
    Say("closed output seen after " + std::to_string(seen - sent) + " us\n");
    return 0;
  }
  if (test.signals) {
#ifdef _WIN32
    Say("jury signals: none here\n");
#else
    Say("jury signals: blocked " + StatusField("SigBlk") + " ignored " +
        StatusField("SigIgn") + "\n");
#endif
    return 0;
  }
  std::string what;
  int judged = Judge(reply, got, expected, &what);
  int code = judged;
  std::string text = judged == 2   ? "wrong output format " + what
                     : judged == 1 ? "wrong answer " + what
                                   : "ok " + what;
  if (judged == 0 && !test.points.empty()) {
    code = 7;
    text = "points " + test.points + " partial credit";
  }
  if (test.fail) {
    code = 3;
    text = "FAIL the test says so";
  }
  if (test.exitGiven) {
    code = test.exitCode;
    text = "exit as told";
  }
  // A trailing empty line: the message is the last line with text.
  Say(text + "\n\n");
  SayState(test, argc, argv);
  return code;
}

// The other convention: "input answer feedback_dir", 42 accepted, 43
// wrong, the judge's message in feedback_dir/judgemessage.txt.
int IcpcJury(int argc, char** argv) {
  if (argc < 4) {
    Say("usage: jc_icpc input answer feedback_dir\n");
    return 1;
  }
  Test test;
  long expected = 0;
  std::ifstream answer(argv[2]);
  if (!ReadTest(argv[1], &test) || !(answer >> expected)) {
    Say("cannot read the input or the answer\n");
    return 1;
  }
  std::string reply;
  bool got = false;
  if (!Play(test, &reply, &got)) return 1;
  if (test.crash) Crash();
  std::string what;
  int judged = Judge(reply, got, expected, &what);
  if (!test.noFeedback) {
    std::ofstream message(std::string(argv[3]) + "/judgemessage.txt");
    message << what << "\n";
  }
  Say("icpc stderr: " + what + "\n");
  SayState(test, argc, argv);
  return judged == 0 ? 42 : 43;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The escapers started again by their own program.
  if (argc == 2 && std::strcmp(argv[1], "beat") == 0) {
    Beat(HeartbeatFile());
  }
  if (argc == 2 && std::strcmp(argv[1], "middle") == 0) {
    return StartSelf("beat", DETACHED_PROCESS) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "rest") == 0) SleepForever();
  if (argc == 2 && std::strcmp(argv[1], "spin") == 0) Spin();
  if (argc == 2 && std::strcmp(argv[1], "hog") == 0) Hog();
  if (argc == 2 && std::strcmp(argv[1], "touch") == 0) {
    Touch(NumberSetting("JC_TOUCH_MIB", 40));
    SleepForever();
  }
#endif
  if (kMode == "testlib") return TestlibJury(argc, argv);
  if (kMode == "icpc") return IcpcJury(argc, argv);
  return Contestant();
}
