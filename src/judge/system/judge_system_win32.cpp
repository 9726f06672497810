// mirb-judge's system layer on Windows.
//
// mirb-judge starts both sides itself, held (CREATE_SUSPENDED), joined by
// two pipes, and resumes them once both are in their jobs. The whole run
// is one job that ends when mirb-judge's handle to it closes, so nothing of
// it outlives mirb-judge, however it ends. Each side is put into a job of
// its own inside that one (nested jobs: Windows 8 and later); the side's
// processor time and peak memory are that job's, and its memory limit is
// the job's. Where a job cannot be nested, its program's own process is
// limited and measured. mirb-judge waits for the two programs' ends, a
// Ctrl-C, the jury's error output and the time at which a limit could next
// be reached, not every few milliseconds.
//
// The contestant is started with a restricted version of the caller's
// token, at low integrity, in a folder of its own, in a job with UI and
// process limits, and with no handles but its standard three.
//
// Only calls that Windows XP has: the program must start there. Vista's
// calls for the list of inherited handles are looked up when it runs.
#define _WIN32_WINNT 0x0501
#define PSAPI_VERSION 1
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "judge/system/judge_system.h"

namespace jsys {

namespace {

// How long the end of the run's job may take before mirb-judge goes on.
constexpr std::int64_t kJobEndMs = 5000;
// The exit code a program ended by mirb-judge gets: the result tells it
// from the program's own codes.
constexpr UINT kEndedCode = static_cast<UINT>(kEndedExitCode);
// Exit codes from here up are the status of an exception that ended the
// program (0xC0000005, an access violation).
constexpr DWORD kExceptionCodes = 0xC0000000u;
// The signals' numbers in the C runtime, for EndBySignal's caller.
constexpr int kSignalInterrupt = 2;
constexpr int kSignalTerminate = 15;
constexpr int kSignalBreak = 21;
// How long the handler of a console's close holds its end off for the run
// to be stopped in order: the system ends the process when it returns.
constexpr DWORD kCloseHoldMs = 4000;

volatile LONG Interrupted = 0;
HANDLE InterruptEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = kSignalTerminate;
  if (event == CTRL_C_EVENT) signal = kSignalInterrupt;
  if (event == CTRL_BREAK_EVENT) signal = kSignalBreak;
  InterlockedCompareExchange(&Interrupted, signal, 0);
  if (InterruptEvent != nullptr) SetEvent(InterruptEvent);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(kCloseHoldMs);
  return TRUE;
}

std::string ErrorText(DWORD code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::int64_t MsOf(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(value.QuadPart / 10000);
}

std::int64_t MsOf(const LARGE_INTEGER& hundredNanoseconds) {
  return hundredNanoseconds.QuadPart / 10000;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One item of a command line as the Microsoft C runtime reads it back:
// backslashes count only before a quote, where each is doubled. The two
// bytes of a double-byte character go together, so that a second byte
// equal to a backslash is not taken for one.
std::string Quoted(const std::string& item) {
  if (!item.empty() && item.find_first_of(" \t\n\v\"") == std::string::npos) {
    return item;
  }
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (std::size_t at = 0; at < item.size(); ++at) {
    char byte = item[at];
    if (byte == '\\') {
      ++backslashes;
      continue;
    }
    if (byte == '"') {
      text.append(backslashes * 2 + 1, '\\');
    } else {
      text.append(backslashes, '\\');
    }
    backslashes = 0;
    text += byte;
    if (IsDBCSLeadByte(static_cast<BYTE>(byte)) && at + 1 < item.size()) {
      text += item[++at];
    }
  }
  text.append(backslashes * 2, '\\');
  return text + "\"";
}

// A program's path is the first item; a file name holds no quote, and the
// runtime reads the first item up to the next quote.
std::string CommandLine(const std::string& program,
                        const std::vector<std::string>& arguments) {
  std::string line = "\"" + program + "\"";
  for (const std::string& argument : arguments) line += " " + Quoted(argument);
  return line;
}

void CloseIfOpen(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
    CloseHandle(*handle);
  }
  *handle = nullptr;
}

// A program started with no console of its parent's to share gets a
// console of its own; a caller that gave mirb-judge no console wants no
// window to open. mirb-judge then makes one console for the whole run,
// hidden, before any end of the run's pipes exists, and both sides share
// it: a console made for a side as it starts (CREATE_NO_WINDOW) has a host
// process that, under Wine, takes in the side's inheritable pipe ends, so
// that the other side saw their end only with that host's. A console of
// each program's own would also put its host into the side's job, where
// its memory would count.
void ShareOneConsole() {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    CloseHandle(console);
    return;
  }
  // The new console takes over the standard handles; mirb-judge keeps its
  // own.
  const DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                          STD_ERROR_HANDLE};
  HANDLE own[3];
  for (int at = 0; at < 3; ++at) own[at] = GetStdHandle(kWhich[at]);
  if (!AllocConsole()) return;
  for (int at = 0; at < 3; ++at) SetStdHandle(kWhich[at], own[at]);
  // Hidden at once; user32 is looked up only here, where it is needed.
  using WindowOf = HWND(WINAPI*)();
  using Show = BOOL(WINAPI*)(HWND, int);
  WindowOf windowOf = nullptr;
  Show show = nullptr;
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  HMODULE user = LoadLibraryA("user32.dll");
  if (kernel != nullptr) {
    windowOf = reinterpret_cast<WindowOf>(reinterpret_cast<void (*)()>(
        GetProcAddress(kernel, "GetConsoleWindow")));
  }
  if (user != nullptr) {
    show = reinterpret_cast<Show>(
        reinterpret_cast<void (*)()>(GetProcAddress(user, "ShowWindow")));
  }
  HWND window = windowOf != nullptr ? windowOf() : nullptr;
  if (window != nullptr && show != nullptr) show(window, SW_HIDE);
}

// A job that ends what it holds when its last handle closes, and ends a
// process at an exception it does not handle, without a dialog. With
// `processLimit`, at most that many processes at once; with `restricted`,
// none of them may reach the user interface outside the job either.
HANDLE MakeJob(std::int64_t memoryLimitKiB, std::int64_t processLimit = 0,
               bool restricted = false) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
      JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (processLimit > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit =
        processLimit > 0x7fffffff ? 0x7fffffff
                                  : static_cast<DWORD>(processLimit);
  }
  if (memoryLimitKiB > 0) {
    // A limit beyond what the address space can hold is no limit.
    std::uint64_t bytes = static_cast<std::uint64_t>(memoryLimitKiB) * 1024;
    if (bytes <= static_cast<SIZE_T>(-1)) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
      limits.JobMemoryLimit = static_cast<SIZE_T>(bytes);
    }
  }
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  JOBOBJECT_BASIC_UI_RESTRICTIONS ui = {};
  ui.UIRestrictionsClass =
      JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_DESKTOP |
      JOB_OBJECT_UILIMIT_GLOBALATOMS | JOB_OBJECT_UILIMIT_READCLIPBOARD |
      JOB_OBJECT_UILIMIT_WRITECLIPBOARD | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS |
      JOB_OBJECT_UILIMIT_DISPLAYSETTINGS | JOB_OBJECT_UILIMIT_EXITWINDOWS;
  if (restricted && !SetInformationJobObject(job, JobObjectBasicUIRestrictions,
                                             &ui, sizeof ui)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                 &accounting, sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

// Ends everything in `job` and waits, for a while, until it is all gone.
void EndJob(HANDLE job) {
  TerminateJobObject(job, kEndedCode);
  std::int64_t until = MonotonicMs() + kJobEndMs;
  while (ActiveProcesses(job) != 0 && MonotonicMs() < until) Sleep(1);
}

// What one side used so far: its job's figures where it has one, and its
// program's own process's, whichever is larger.
struct Usage {
  std::int64_t cpuMs = 0;
  std::int64_t peakKiB = 0;
};

Usage SideUsage(HANDLE job, HANDLE process) {
  Usage usage;
  if (job != nullptr) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                  &accounting, sizeof accounting, nullptr)) {
      usage.cpuMs =
          MsOf(accounting.TotalUserTime) + MsOf(accounting.TotalKernelTime);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (QueryInformationJobObject(job, JobObjectExtendedLimitInformation,
                                  &limits, sizeof limits, nullptr)) {
      usage.peakKiB =
          static_cast<std::int64_t>(limits.PeakJobMemoryUsed / 1024);
    }
  }
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    std::int64_t own = MsOf(kernel) + MsOf(user);
    if (own > usage.cpuMs) usage.cpuMs = own;
  }
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    std::int64_t own =
        static_cast<std::int64_t>(memory.PeakPagefileUsage / 1024);
    if (own > usage.peakKiB) usage.peakKiB = own;
  }
  return usage;
}

// Whether the job's port told of a memory limit since it was last asked.
bool MemoryLimitReported(HANDLE port) {
  bool reported = false;
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  while (GetQueuedCompletionStatus(port, &message, &key, &detail, 0)) {
    if (message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT ||
        message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT) {
      reported = true;
    }
  }
  return reported;
}

// The text of a buffer the system fills, given room as it asks for more:
// `fill` returns the length written, or the room needed when it is more
// than it was given, or 0 for a failure.
template <typename Fill>
std::string GrowingText(Fill fill) {
  std::vector<char> room(MAX_PATH + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    DWORD length = fill(room.data(), static_cast<DWORD>(room.size()));
    if (length == 0) return std::string();
    if (length < room.size()) return std::string(room.data(), length);
    room.resize(length > room.size() ? length + 1 : room.size() * 2);
  }
  return std::string();
}

// ---- the contestant's isolation --------------------------------------------

// The parts, in the words of the result.
const char kTokenPart[] = "restricted token";
const char kIntegrityPart[] = "low integrity";
const char kFolderPart[] = "own folder";
const char kJobPart[] = "job limits";
const char kHandlesPart[] = "handle list";

// What the system reports as its version. Without a manifest, Windows 8.1
// and later say 6.2, which is all that is asked here.
bool SystemAtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  return version.dwMajorVersion > major ||
         (version.dwMajorVersion == major && version.dwMinorVersion >= minor);
}

// Vista's calls for a start-up record with attributes, where the system
// has them: Windows XP has none, and must still start mirb-judge.
struct AttributeCalls {
  BOOL(WINAPI* initialize)(void*, DWORD, DWORD, SIZE_T*) = nullptr;
  BOOL(WINAPI* update)
  (void*, DWORD, DWORD_PTR, void*, SIZE_T, void*, SIZE_T*) = nullptr;
  void(WINAPI* remove)(void*) = nullptr;
};

template <typename Call>
void LookUp(HMODULE module, const char* name, Call* call) {
  // Through the one function type that matches every other.
  *call = reinterpret_cast<Call>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

AttributeCalls FindAttributeCalls() {
  AttributeCalls calls;
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return calls;
  LookUp(kernel, "InitializeProcThreadAttributeList", &calls.initialize);
  LookUp(kernel, "UpdateProcThreadAttribute", &calls.update);
  LookUp(kernel, "DeleteProcThreadAttributeList", &calls.remove);
  if (calls.initialize == nullptr || calls.update == nullptr ||
      calls.remove == nullptr) {
    return AttributeCalls();
  }
  return calls;
}

// CreateProcessAsUserA is ADVAPI32's on Windows XP; the import library
// would take it from KERNEL32, where only Windows 7 and later have it.
using StartAsUser = BOOL(WINAPI*)(HANDLE, LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES,
                                  LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                  LPCSTR, LPSTARTUPINFOA,
                                  LPPROCESS_INFORMATION);

StartAsUser FindStartAsUser() {
  StartAsUser call = nullptr;
  HMODULE advapi = GetModuleHandleA("advapi32.dll");
  if (advapi != nullptr) LookUp(advapi, "CreateProcessAsUserA", &call);
  return call;
}

// STARTUPINFOEXA and its flag, which the headers give only for Vista.
struct StartupInfoEx {
  STARTUPINFOA info;
  void* attributes;
};
constexpr DWORD kExtendedStartupInfo = 0x00080000;
constexpr DWORD_PTR kHandleListAttribute = 0x00020002;

// A SID from its text, freed with LocalFree; null when it cannot be read.
PSID SidOf(const std::string& text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(text.c_str(), &sid)) return nullptr;
  return sid;
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return std::string();
  std::string result = text;
  LocalFree(text);
  return result;
}

// A part of a token's information, in a buffer of the size it asks for.
std::vector<char> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS which) {
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<char> part(size == 0 ? 1 : size);
  if (size == 0 ||
      !GetTokenInformation(token, which, part.data(), size, &size)) {
    return std::vector<char>();
  }
  return part;
}

// A security descriptor from its text, freed with LocalFree.
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  explicit Descriptor(const std::string& text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            text.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      sd = nullptr;
    }
  }
  ~Descriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PACL Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (sd == nullptr ||
        !GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted)) {
      return nullptr;
    }
    return present ? acl : nullptr;
  }
  PACL Sacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (sd == nullptr ||
        !GetSecurityDescriptorSacl(sd, &present, &acl, &defaulted)) {
      return nullptr;
    }
    return present ? acl : nullptr;
  }
};

// Everything below `folder`, folders inside it too, and then the folder;
// read-only files as well, which a program of the run may have made.
bool RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE files = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (files != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      }
      // A link to a folder is removed as a link, never followed.
      bool tree = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                  (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (tree) {
        RemoveTree(path);
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryA(path.c_str());
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(files, &entry));
    FindClose(files);
  }
  return RemoveDirectoryA(folder.c_str()) != 0;
}

// What keeps the contestant apart, made before it starts.
struct Sandbox {
  bool wanted = false;     // the setup asks for isolation
  bool full = false;       // and refuses to run without any part of it
  std::string sid;         // this run's own SID, which the restricted token has
  std::string folder;      // its own folder, empty when it has none
  std::string program;     // what is started: the copy in that folder
  bool ownFolder = false;  // the folder and the copy are ready
  HANDLE token = nullptr;
  StartAsUser startAsUser = nullptr;
  bool lowIntegrity = false;
  AttributeCalls calls;
  std::string failure;  // with `full`: the part that failed, and why
  // A copy of the program that cannot be made: its system code.
  DWORD copyError = 0;

  Sandbox() = default;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  // Its programs have ended by now; one that is still going away may
  // hold a file a moment longer.
  ~Sandbox() {
    if (token != nullptr) CloseHandle(token);
    for (int attempt = 0; attempt < 100 && !folder.empty(); ++attempt) {
      RemoveTree(folder);
      if (!Exists(folder)) break;
      Sleep(10);
    }
  }

  // A part that could not be had: with `full` the contestant is not
  // started.
  bool Missing(const char* part, DWORD code) {
    if (full && failure.empty()) {
      failure =
          std::string("--isolation full: no ") + part + ": " + ErrorText(code);
    }
    return false;
  }

  bool MakeFolder(const std::string& runFolder, const std::string& source);
  bool MakeToken();
};

// A SID of this run's own, under the authority for applications' own
// SIDs: only the contestant's token holds it, so what it grants reaches
// no other run's contestant. mirb-judge's process id and the clock keep
// it apart from every other run's.
std::string RunSid() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return "S-1-9-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(now.LowPart) + "-" +
         std::to_string(static_cast<DWORD>(now.HighPart));
}

// The folder "contestant" in the run's folder, which the run's SID may
// change and, at low integrity, write; the program is copied there, so
// that it can be started with the restricted token wherever it was.
bool Sandbox::MakeFolder(const std::string& runFolder,
                         const std::string& source) {
  std::string made = runFolder + "\\contestant";
  if (!CreateDirectoryA(made.c_str(), nullptr)) {
    return Missing(kFolderPart, GetLastError());
  }
  folder = made;
  // Vista's label comes with the DACL, so that the folder is never low
  // without its grant or the other way round.
  bool label = SystemAtLeast(6, 0);
  for (int attempt = label ? 0 : 1; attempt < 2; ++attempt) {
    bool labelled = attempt == 0;
    Descriptor security("D:(A;OICI;FA;;;" + sid + ")" +
                        (labelled ? "S:(ML;OICI;NW;;;LW)" : ""));
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back(0);
    DWORD code = ERROR_INVALID_SECURITY_DESCR;
    if (security.Dacl() != nullptr && (!labelled || security.Sacl())) {
      code = SetNamedSecurityInfoA(
          name.data(), SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION |
              (labelled ? LABEL_SECURITY_INFORMATION : 0),
          nullptr, nullptr, security.Dacl(), security.Sacl());
    }
    if (code == ERROR_SUCCESS) {
      lowIntegrity = labelled;
      break;
    }
    if (!labelled) return Missing(kFolderPart, code);
    // Without its label the folder is still its own, at the caller's
    // integrity.
    if (full) return Missing(kIntegrityPart, code);
  }
  std::size_t cut = source.find_last_of("\\/");
  program = folder + "\\" +
            (cut == std::string::npos ? source : source.substr(cut + 1));
  if (!CopyFileA(source.c_str(), program.c_str(), FALSE)) {
    copyError = GetLastError();
    return false;
  }
  ownFolder = true;
  return true;
}

// The caller's token without privileges, whose second access check grants
// only what Everyone, Users, restricted code, the logon session (for the
// desktop) and this run's SID may; at low integrity where the folder could
// be labelled. What it makes gets a DACL of the caller's user, the system
// and this run's SID.
bool Sandbox::MakeToken() {
  startAsUser = FindStartAsUser();
  if (startAsUser == nullptr) {
    return Missing(kTokenPart, ERROR_PROC_NOT_FOUND);
  }
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(),
                        TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT,
                        &own)) {
    return Missing(kTokenPart, GetLastError());
  }
  std::vector<PSID> sids;
  for (const char* text : {"S-1-1-0", "S-1-5-32-545", "S-1-5-12"}) {
    sids.push_back(SidOf(text));
  }
  sids.push_back(SidOf(sid));
  std::vector<char> groups = TokenPart(own, TokenGroups);
  PSID logon = nullptr;
  if (!groups.empty()) {
    const TOKEN_GROUPS* list =
        reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD at = 0; at < list->GroupCount; ++at) {
      if ((list->Groups[at].Attributes & SE_GROUP_LOGON_ID) ==
          SE_GROUP_LOGON_ID) {
        logon = list->Groups[at].Sid;
      }
    }
  }
  std::vector<char> user = TokenPart(own, TokenUser);
  std::string userSid =
      user.empty()
          ? std::string()
          : SidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);

  std::vector<SID_AND_ATTRIBUTES> restricting;
  bool complete = !userSid.empty();
  for (PSID each : sids) {
    if (each == nullptr) complete = false;
    if (each != nullptr) restricting.push_back({each, 0});
  }
  if (logon != nullptr) restricting.push_back({logon, 0});
  HANDLE made = nullptr;
  DWORD code = ERROR_INVALID_SID;
  if (complete &&
      CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr,
                            static_cast<DWORD>(restricting.size()),
                            restricting.data(), &made)) {
    code = ERROR_SUCCESS;
    Descriptor fresh("D:(A;;GA;;;" + userSid + ")(A;;GA;;;SY)(A;;GA;;;" + sid +
                     ")");
    TOKEN_DEFAULT_DACL dacl = {fresh.Dacl()};
    if (dacl.DefaultDacl == nullptr ||
        !SetTokenInformation(made, TokenDefaultDacl, &dacl, sizeof dacl)) {
      code = dacl.DefaultDacl == nullptr ? ERROR_INVALID_ACL : GetLastError();
      CloseHandle(made);
      made = nullptr;
    }
  } else if (complete) {
    code = GetLastError();
  }
  CloseHandle(own);
  for (PSID each : sids) {
    if (each != nullptr) LocalFree(each);
  }
  if (made == nullptr) return Missing(kTokenPart, code);
  token = made;

  if (lowIntegrity) {
    PSID low = SidOf("S-1-16-4096");
    TOKEN_MANDATORY_LABEL label = {};
    label.Label.Sid = low;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    if (low == nullptr ||
        !SetTokenInformation(token, TokenIntegrityLevel, &label,
                             sizeof label + GetLengthSid(low))) {
      lowIntegrity = false;
      Missing(kIntegrityPart,
              low == nullptr ? ERROR_INVALID_SID : GetLastError());
    }
    if (low != nullptr) LocalFree(low);
  } else if (full && failure.empty()) {
    Missing(kIntegrityPart, ERROR_NOT_SUPPORTED);
  }
  return failure.empty();
}

}  // namespace

std::int64_t MonotonicMs() { return MonotonicUs() / 1000; }

std::int64_t MonotonicUs() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // In two steps: the counter times a million could pass the integer's
  // range on a machine that has been up for long.
  std::int64_t seconds = now.QuadPart / frequency.QuadPart;
  std::int64_t rest = now.QuadPart % frequency.QuadPart;
  return seconds * 1000000 + rest * 1000000 / frequency.QuadPart;
}

std::string OwnPath(std::string* error) {
  // Windows XP fills the whole buffer, without its end, when the name is
  // longer; the length then equals the room given.
  std::vector<char> name(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, name.data(),
                                      static_cast<DWORD>(name.size()));
    if (length == 0) break;
    if (length < name.size()) return std::string(name.data(), length);
    if (name.size() > 65536) break;
    name.resize(name.size() * 2);
  }
  if (error != nullptr) *error = ErrorText(GetLastError());
  return std::string();
}

// The command line tells all a Windows program is started with.
void SaveArguments(int, char**) {}

std::int64_t ProcessId() { return GetCurrentProcessId(); }

std::string CurrentFolder() {
  std::string folder = GrowingText(
      [](char* room, DWORD size) { return GetCurrentDirectoryA(size, room); });
  return folder.empty() ? "." : folder;
}

std::string AbsolutePath(const std::string& path) {
  std::string full = GrowingText([&path](char* room, DWORD size) {
    return GetFullPathNameA(path.c_str(), size, room, nullptr);
  });
  return full.empty() ? path : full;
}

char PathSeparator() { return '\\'; }

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string Variable(const char* name) {
  return GrowingText([name](char* room, DWORD size) {
    return GetEnvironmentVariableA(name, room, size);
  });
}

namespace {

// A file in each run folder that only its mirb-judge holds open, and that
// the system deletes once it is closed: a folder without it, or with it
// but no longer held, was left by a mirb-judge that was killed.
const char kOwnerFile[] = "owner";
HANDLE OwnerFile = INVALID_HANDLE_VALUE;

// Run folders that killed runs left in `base`, removed; a folder is left
// alone for its first seconds, while its mirb-judge may still be making
// its owner file.
void RemoveLeftRunFolders(const std::string& base) {
  WIN32_FIND_DATAA entry;
  HANDLE found = FindFirstFileA((base + "mirb-judge-*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return;
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
           time.dwLowDateTime;
  };
  const std::uint64_t kYoung = 2ull * 10000000;  // 2 s in 100 ns
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        ticks(now) - ticks(entry.ftCreationTime) < kYoung) {
      continue;
    }
    std::string folder = base + entry.cFileName;
    std::string owner = folder + "\\" + kOwnerFile;
    // Held by a live mirb-judge, the owner file can be neither opened nor
    // deleted.
    if (GetFileAttributesA(owner.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !DeleteFileA(owner.c_str())) {
      continue;
    }
    RemoveTree(folder);
  } while (FindNextFileA(found, &entry));
  FindClose(found);
}

}  // namespace

bool MakeRunFolder(std::string* folder, std::string* error) {
  std::string base = GrowingText(
      [](char* room, DWORD size) { return GetTempPathA(size, room); });
  if (base.empty()) {
    *error = "no folder for temporary files: " + ErrorText(GetLastError());
    return false;
  }
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  RemoveLeftRunFolders(base);
  // Not the process id alone: Wine hands the same ids out again, and a
  // folder that a killed run left must not stand in the way. Each attempt
  // takes a new name from the clocks, the ids and the attempt.
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    std::uint64_t mixed = static_cast<std::uint64_t>(counter.QuadPart);
    mixed ^= (static_cast<std::uint64_t>(now.dwHighDateTime) << 32 |
              now.dwLowDateTime) *
             0x9E3779B97F4A7C15ull;
    mixed ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 40;
    mixed ^= static_cast<std::uint64_t>(GetCurrentThreadId()) << 20;
    mixed += static_cast<std::uint64_t>(attempt) * 0xBF58476D1CE4E5B9ull;
    // The bits spread over the whole name (splitmix64's finish).
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    std::string name = base + "mirb-judge-";
    for (int shift = 60; shift >= 0; shift -= 4) {
      name += kDigits[(mixed >> shift) & 0xF];
    }
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      *folder = name;
      // Not shared, not inherited, and gone with mirb-judge's last handle.
      OwnerFile = CreateFileA(
          (name + "\\" + kOwnerFile).c_str(), GENERIC_WRITE, 0, nullptr,
          CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
          nullptr);
      return true;
    }
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      *error = base + ": " + ErrorText(code);
      return false;
    }
  }
  *error = base + ": " + ErrorText(ERROR_ALREADY_EXISTS);
  return false;
}

void RemoveRunFolder(const std::string& folder) {
  if (OwnerFile != INVALID_HANDLE_VALUE) {
    CloseHandle(OwnerFile);
    OwnerFile = INVALID_HANDLE_VALUE;
  }
  // A process that is still going away may hold a file a moment longer.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (RemoveTree(folder) || !Exists(folder)) return;
    Sleep(10);
  }
}

std::vector<int> PrepareJudge() {
  // Inherited by every process of the run: a crash or a missing disk ends
  // the program instead of holding the run with a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  InterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return std::vector<int>();
}

namespace {

// The result's words for what keeps the contestant apart.
std::string IsolationWords(const Sandbox& box, bool jobLimits, bool listed) {
  std::string words;
  auto add = [&words](bool applied, const char* part) {
    if (!applied) return;
    if (!words.empty()) words += ", ";
    words += part;
  };
  add(box.token != nullptr, kTokenPart);
  add(box.token != nullptr && box.lowIntegrity, kIntegrityPart);
  add(box.ownFolder, kFolderPart);
  add(jobLimits, kJobPart);
  add(listed, kHandlesPart);
  return words;
}

}  // namespace

std::string IsolationMissing(const SideSetup& setup) {
  if (setup.isolation == Isolation::None) return std::string();
  std::string missing;
  auto add = [&missing](const char* part) {
    missing += (missing.empty() ? "" : ", ") + std::string(part);
  };
  if (!SystemAtLeast(6, 0)) add("low integrity (Windows Vista and later)");
  if (FindAttributeCalls().initialize == nullptr) {
    add("a list of the handles it inherits (Windows Vista and later)");
  }
  if (!SystemAtLeast(6, 2)) {
    add("job limits inside the run's job (Windows 8 and later)");
  }
  return missing;
}

namespace {

// The end of the jury's standard error, read from the pipe it writes as
// the run goes, without a thread: the read is overlapped, and its event is
// one of those the run waits for.
struct ErrorReader {
  HANDLE pipe = INVALID_HANDLE_VALUE;  // the read end
  OVERLAPPED overlapped = {};
  std::vector<char> buffer = std::vector<char>(16384);
  bool pending = false;
  bool open = false;
  std::string tail;

  ErrorReader() = default;
  ErrorReader(const ErrorReader&) = delete;
  ErrorReader& operator=(const ErrorReader&) = delete;
  ~ErrorReader() {
    if (pending) {
      CancelIo(pipe);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    }
    CloseIfOpen(&pipe);
    CloseIfOpen(&overlapped.hEvent);
  }

  // A pipe of one instance that only this process has opened, both ends;
  // `writer` is the jury's end, not inheritable yet.
  bool Make(HANDLE* writer) {
    static LONG made = 0;
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    std::string name = "\\\\.\\pipe\\mirb-judge-" +
                       std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(InterlockedIncrement(&made)) + "-" +
                       std::to_string(now.QuadPart);
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return false;
    pipe = CreateNamedPipeA(name.c_str(),
                            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                            0, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    *writer = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*writer == INVALID_HANDLE_VALUE) {
      *writer = nullptr;
      return false;
    }
    open = true;
    return true;
  }

  void Keep(DWORD count) {
    tail.append(buffer.data(), count);
    if (tail.size() > 2 * kErrorTailBytes) {
      tail.erase(0, tail.size() - kErrorTailBytes);
    }
  }

  // Reads what is there and starts the next read, until one is pending.
  void Read() {
    while (open && !pending) {
      DWORD count = 0;
      if (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()),
                   &count, &overlapped)) {
        if (GetOverlappedResult(pipe, &overlapped, &count, FALSE)) Keep(count);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;  // all its writers have gone
      }
    }
  }

  // The pending read has come back (its event is set), or not yet.
  void Completed() {
    if (!pending) return;
    DWORD count = 0;
    if (GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
      pending = false;
      Keep(count);
      Read();
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      pending = false;
      open = false;
    }
  }

  // What is left once the jury's side has ended, for a while at most: a
  // writer that outlives the run must not hold mirb-judge.
  void Finish(std::int64_t waitMs) {
    std::int64_t until = MonotonicMs() + waitMs;
    while (open && pending) {
      std::int64_t left = until - MonotonicMs();
      if (left < 0) left = 0;
      WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(left));
      Completed();
      if (left == 0) break;
    }
    if (tail.size() > kErrorTailBytes) {
      tail.erase(0, tail.size() - kErrorTailBytes);
    }
  }
};

// How long the end of the jury's error output may take once its side has
// gone.
constexpr std::int64_t kErrorEndMs = 500;
// How often a side's figures are looked at where its job keeps none (no
// job inside the run's job; Wine): a process's peak memory is gone with it.
constexpr std::int64_t kWatchMs = 5;
// The shortest wait for a processor time limit.
constexpr std::int64_t kShortestCpuWaitMs = 1;

int Processors(HANDLE process) {
  DWORD_PTR own = 0, system = 0;
  int count = 0;
  if (GetProcessAffinityMask(process, &own, &system)) {
    for (; own != 0; own &= own - 1) ++count;
  }
  if (count == 0) {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    count = static_cast<int>(info.dwNumberOfProcessors);
  }
  return count < 1 ? 1 : count;
}

// One side of the run as mirb-judge follows it.
struct SideRun {
  const SideSetup* setup = nullptr;
  bool contestant = false;
  SideReport report;
  PROCESS_INFORMATION process = {};
  HANDLE job = nullptr;   // its own, inside the run's; null where not had
  HANDLE port = nullptr;  // that job's messages: its memory limit
  bool jobLimits = false;
  bool listed = false;
  bool jobCounts = false;  // its job's figures have been seen to move
  bool ended = false;      // its program has ended (or never started)
  bool endAsked = false;
  int processors = 1;
  std::int64_t nextCpuLookMs = 0;
  std::int64_t nextWatchMs = 0;
  Usage usage;

  SideRun() = default;
  SideRun(const SideRun&) = delete;
  SideRun& operator=(const SideRun&) = delete;
  ~SideRun() {
    CloseIfOpen(&process.hThread);
    CloseIfOpen(&process.hProcess);
    CloseIfOpen(&port);
    CloseIfOpen(&job);
  }

  void Measure() {
    Usage now = SideUsage(job, process.hProcess);
    if (now.cpuMs > usage.cpuMs) usage.cpuMs = now.cpuMs;
    if (now.peakKiB > usage.peakKiB) usage.peakKiB = now.peakKiB;
    if (job != nullptr && !jobCounts) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      jobCounts =
          QueryInformationJobObject(job, JobObjectExtendedLimitInformation,
                                    &limits, sizeof limits, nullptr) &&
          limits.PeakJobMemoryUsed != 0;
    }
  }

  // Ends all of the side, with the code that tells mirb-judge ended it.
  void End() {
    endAsked = true;
    if (job != nullptr) TerminateJobObject(job, kEndedCode);
    TerminateProcess(process.hProcess, kEndedCode);
  }

  // A look at its figures: the limits where the system does not keep
  // them, and where the next look is due.
  void Look(std::int64_t nowMs) {
    if (ended || endAsked) return;
    Measure();
    const SideSetup& limits = *setup;
    if (limits.cpuLimitMs > 0 && usage.cpuMs > limits.cpuLimitMs) {
      report.cpuLimitHit = true;
      End();
      return;
    }
    if (limits.memoryLimitKiB > 0 &&
        ((port != nullptr && MemoryLimitReported(port)) ||
         usage.peakKiB > limits.memoryLimitKiB)) {
      report.memoryLimitHit = true;
      End();
      return;
    }
    if (limits.cpuLimitMs > 0) {
      // When it could reach its limit if it burnt on every processor it
      // may use.
      std::int64_t wait = (limits.cpuLimitMs - usage.cpuMs) / processors;
      if (wait < kShortestCpuWaitMs) wait = kShortestCpuWaitMs;
      nextCpuLookMs = nowMs + wait;
    }
    nextWatchMs = nowMs + kWatchMs;
  }

  // The next time a look is due, or -1.
  std::int64_t NextLookMs() const {
    if (ended || endAsked) return -1;
    std::int64_t next = -1;
    if (setup->cpuLimitMs > 0) next = nextCpuLookMs;
    // Where the job keeps the figures, and memory, the system says it.
    bool watched = job == nullptr || !jobCounts;
    if (watched && (next < 0 || nextWatchMs < next)) next = nextWatchMs;
    return next;
  }

  // Its program has ended: its figures and its end, and what it left of
  // its side goes with it.
  void Ended() {
    report.endedAtUs = MonotonicUs();
    ended = true;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    report.code = code;
    report.end = code >= kExceptionCodes ? End::Exception : End::Exit;
    Measure();
    if (job != nullptr) TerminateJobObject(job, kEndedCode);
  }
};

// When its program ended, in the system's 100 ns units.
std::uint64_t ExitTime(const SideRun& side) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(side.process.hProcess, &created, &exited, &kernel,
                       &user)) {
    return 0;
  }
  return static_cast<std::uint64_t>(exited.dwHighDateTime) << 32 |
         exited.dwLowDateTime;
}

std::string SideName(const SideRun& side) {
  return side.contestant ? "contestant" : "jury";
}

// The handles a side is given, inheritable while it is started.
void SetInheritance(const std::vector<HANDLE>& handles, bool inherit) {
  for (HANDLE each : handles) {
    SetHandleInformation(each, HANDLE_FLAG_INHERIT,
                         inherit ? HANDLE_FLAG_INHERIT : 0);
  }
}

// An environment variable set for a while, then as it was.
struct VariableFor {
  std::string name;
  std::string before;
  bool was = false;
  VariableFor(const char* variable, const std::string& value) : name(variable) {
    was = GetEnvironmentVariableA(variable, nullptr, 0) != 0;
    before = Variable(variable);
    SetEnvironmentVariableA(variable, value.c_str());
  }
  ~VariableFor() {
    SetEnvironmentVariableA(name.c_str(), was ? before.c_str() : nullptr);
  }
  VariableFor(const VariableFor&) = delete;
  VariableFor& operator=(const VariableFor&) = delete;
};

// Starts one side held, with exactly its three handles (listed where the
// side is kept apart and the system can list them), in the run's job and
// then its own. False with `error` when mirb-judge itself failed; a side
// that cannot be started is told in its report.
bool StartSide(SideRun* side, Sandbox* box, HANDLE runJob, HANDLE input,
               HANDLE output, HANDLE error, std::string* failure) {
  const SideSetup& setup = *side->setup;
  bool isolated = side->contestant && setup.isolation != Isolation::None;
  std::string program = setup.program;
  std::string folder = setup.directory;
  if (isolated && box->ownFolder) {
    program = box->program;
    folder = box->folder;
  }
  StartupInfoEx startup = {};
  startup.info.cb = sizeof startup.info;
  startup.info.dwFlags = STARTF_USESTDHANDLES;
  startup.info.hStdInput = input;
  startup.info.hStdOutput = output;
  startup.info.hStdError = error;
  std::string line = CommandLine(program, setup.arguments);
  const char* directory = folder.empty() ? nullptr : folder.c_str();

  // Console handles of Windows 7 and before are no handles of the
  // process: they reach it through its console, and cannot be listed.
  std::vector<HANDLE> handles;
  for (HANDLE each : {input, output, error}) {
    if (each == nullptr || (reinterpret_cast<ULONG_PTR>(each) & 3) == 3) {
      continue;
    }
    bool seen = false;
    for (HANDLE other : handles) seen = seen || other == each;
    if (!seen) handles.push_back(each);
  }
  std::vector<char> attributes;
  bool listed = false;
  if (isolated && box->calls.initialize != nullptr) {
    SIZE_T size = 0;
    box->calls.initialize(nullptr, 1, 0, &size);
    attributes.resize(size == 0 ? 1 : size);
    if (!box->calls.initialize(attributes.data(), 1, 0, &size)) {
      box->Missing(kHandlesPart, GetLastError());
      attributes.clear();
    } else if (!handles.empty() &&
               !box->calls.update(
                   attributes.data(), 0, kHandleListAttribute, handles.data(),
                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      box->Missing(kHandlesPart, GetLastError());
      box->calls.remove(attributes.data());
      attributes.clear();
    } else {
      listed = true;
    }
  }

  std::string refusal = isolated ? box->failure : std::string();
  if (isolated && refusal.empty() && box->copyError != 0) {
    refusal = ErrorText(box->copyError);
  }
  // As the runner does: Windows refuses such a path to a program that is
  // not long-path aware, but Wine crashes on it.
  bool tooLong = program.size() >= MAX_PATH || folder.size() >= MAX_PATH;
  DWORD createError = tooLong ? ERROR_FILENAME_EXCED_RANGE : 0;
  bool created = false;
  HANDLE token = isolated ? box->token : nullptr;
  SetInheritance(handles, true);
  {
    // Its own temporary files go to its folder: it may write nowhere else.
    std::unique_ptr<VariableFor> temp, tmp;
    if (isolated && box->ownFolder) {
      temp.reset(new VariableFor("TEMP", folder));
      tmp.reset(new VariableFor("TMP", folder));
    }
    // Held until it is in the run's job, so that nothing it starts is
    // outside it. A job of mirb-judge's own caller that does not nest the
    // run's (before Windows 8) is left.
    for (int breakaway = 0; breakaway < 2 && refusal.empty() && !tooLong;
         ++breakaway) {
      for (int attempt = 0; attempt < 2 && !created; ++attempt) {
        DWORD flags =
            CREATE_SUSPENDED | (breakaway != 0 ? CREATE_BREAKAWAY_FROM_JOB : 0);
        if (listed) {
          flags |= kExtendedStartupInfo;
          startup.info.cb = sizeof startup;
          startup.attributes = attributes.data();
        }
        // With the list empty, nothing is to be inherited at all.
        BOOL inherit = !listed || !handles.empty();
        std::vector<char> text(line.begin(), line.end());
        text.push_back(0);
        created =
            token != nullptr
                ? box->startAsUser(token, program.c_str(), text.data(), nullptr,
                                   nullptr, inherit, flags, nullptr, directory,
                                   &startup.info, &side->process) != FALSE
                : CreateProcessA(program.c_str(), text.data(), nullptr, nullptr,
                                 inherit, flags, nullptr, directory,
                                 &startup.info, &side->process) != FALSE;
        createError = created ? 0 : GetLastError();
        // A system that takes the list but not these handles in it: without
        // the list, where that may be.
        if (created || !listed || box->full ||
            createError != ERROR_INVALID_PARAMETER) {
          break;
        }
        listed = false;
        startup.info.cb = sizeof startup.info;
        startup.attributes = nullptr;
      }
      if (!created) {
        if (breakaway != 0) {
          *failure = "the " + SideName(*side) +
                     " cannot leave the job mirb-judge was started in: " +
                     ErrorText(createError);
        }
        break;
      }
      if (AssignProcessToJobObject(runJob, side->process.hProcess)) break;
      DWORD code = GetLastError();
      TerminateProcess(side->process.hProcess, kEndedCode);
      WaitForSingleObject(side->process.hProcess, INFINITE);
      CloseIfOpen(&side->process.hThread);
      CloseIfOpen(&side->process.hProcess);
      created = false;
      if (breakaway != 0) {
        *failure = "cannot put the " + SideName(*side) +
                   " into the run's job: " + ErrorText(code);
      }
    }
  }
  SetInheritance(handles, false);
  if (!attributes.empty()) box->calls.remove(attributes.data());
  if (!failure->empty()) return false;
  if (!created) {
    side->report.startError =
        refusal.empty() ? ErrorText(createError) : refusal;
    side->report.endedAtUs = MonotonicUs();
    side->ended = true;
    return true;
  }

  // Its own job, for its figures and limits; where a job cannot be nested
  // (before Windows 8), its program's own process is what is measured.
  side->job = MakeJob(setup.memoryLimitKiB, isolated ? setup.processLimit : 0,
                      isolated);
  // A system that refuses the job's limits still gets its figures from one.
  if (side->job == nullptr && isolated && !box->full) {
    side->job = MakeJob(setup.memoryLimitKiB);
  }
  if (side->job != nullptr && setup.memoryLimitKiB > 0) {
    side->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {side->job, side->port};
    if (side->port != nullptr &&
        !SetInformationJobObject(side->job,
                                 JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof association)) {
      CloseIfOpen(&side->port);
    }
  }
  if (side->job != nullptr &&
      !AssignProcessToJobObject(side->job, side->process.hProcess)) {
    if (isolated && box->full) box->Missing(kJobPart, GetLastError());
    CloseIfOpen(&side->port);
    CloseIfOpen(&side->job);
  } else if (side->job == nullptr && isolated && box->full) {
    box->Missing(kJobPart, GetLastError());
  } else {
    side->jobLimits = isolated;
  }
  side->listed = listed;
  if (isolated && !box->failure.empty()) {
    side->report.startError = box->failure;
    TerminateProcess(side->process.hProcess, kEndedCode);
    WaitForSingleObject(side->process.hProcess, INFINITE);
    CloseIfOpen(&side->process.hThread);
    CloseIfOpen(&side->process.hProcess);
    side->report.endedAtUs = MonotonicUs();
    side->ended = true;
  }
  return true;
}

// A copy of `handle` for a child, not inheritable until it is started;
// null for a null or invalid handle.
HANDLE CopyOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Everything of a run that outlives its scope, ended and closed in order:
// the run's job ends every program of it, then the contestant's folder goes.
struct RunHold {
  HANDLE job = nullptr;
  std::string folder;
  ~RunHold() {
    if (job != nullptr) {
      EndJob(job);
      CloseHandle(job);
    }
    if (!folder.empty()) RemoveRunFolder(folder);
  }
};

}  // namespace

TestOutcome RunSides(const TestPlan& plan) {
  TestOutcome outcome;
  RunOutcome& run = outcome.run;
  RunHold hold;
  // Declared after the hold: their handles close before the job ends.
  Sandbox box;
  SideRun sides[2];
  SideRun& contestant = sides[0];
  SideRun& jury = sides[1];
  contestant.setup = &plan.contestant;
  contestant.contestant = true;
  jury.setup = &plan.jury;

  // What keeps the contestant apart, made before anything starts.
  const SideSetup& setup = plan.contestant;
  box.full = setup.isolation == Isolation::Full;
  if (setup.isolation != Isolation::None) {
    std::string error;
    if (!MakeRunFolder(&hold.folder, &error)) {
      run.startError = "cannot make a folder for the contestant: " + error;
      return outcome;
    }
    box.sid = RunSid();
    if (box.MakeFolder(hold.folder, setup.program)) box.MakeToken();
    box.calls = FindAttributeCalls();
    if (box.calls.initialize == nullptr) {
      box.Missing(kHandlesPart, ERROR_NOT_SUPPORTED);
    }
  }

  ShareOneConsole();
  hold.job = MakeJob(0);
  if (hold.job == nullptr) {
    run.startError = "cannot make a job: " + ErrorText(GetLastError());
    return outcome;
  }
  // The caller's own handles stay out of the run: a program of it could
  // otherwise write into what the caller reads as mirb-judge's result.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE own = GetStdHandle(which);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) {
      SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
  }
  HANDLE toContestant[2] = {nullptr, nullptr};  // read, write
  HANDLE toJury[2] = {nullptr, nullptr};
  HANDLE juryError = nullptr;
  ErrorReader reader;
  // The contestant's standard error is mirb-judge's own.
  HANDLE contestantError = CopyOf(GetStdHandle(STD_ERROR_HANDLE));
  auto closeEnds = [&] {
    for (HANDLE* each : {&toContestant[0], &toContestant[1], &toJury[0],
                         &toJury[1], &juryError, &contestantError}) {
      CloseIfOpen(each);
    }
  };
  if (!CreatePipe(&toContestant[0], &toContestant[1], nullptr, 0) ||
      !CreatePipe(&toJury[0], &toJury[1], nullptr, 0) ||
      !reader.Make(&juryError)) {
    run.startError = "cannot make the run's pipes: " + LastErrorText();
    closeEnds();
    return outcome;
  }

  run.startedAtMs = MonotonicMs();
  std::string failure;
  bool started = StartSide(&contestant, &box, hold.job, toContestant[0],
                           toJury[1], contestantError, &failure) &&
                 StartSide(&jury, &box, hold.job, toJury[0], toContestant[1],
                           juryError, &failure);
  // The programs' ends alone decide when the other side sees the end of
  // its input.
  closeEnds();
  if (!started) {
    run.startError = failure;
    EndJob(hold.job);
    return outcome;
  }
  // Both resumed together, once both are in their jobs.
  for (SideRun& side : sides) {
    if (side.ended) continue;
    side.processors = Processors(side.process.hProcess);
    if (ResumeThread(side.process.hThread) == static_cast<DWORD>(-1)) {
      side.report.startError = LastErrorText();
      side.End();
      WaitForSingleObject(side.process.hProcess, INFINITE);
      side.report.endedAtUs = MonotonicUs();
      side.ended = true;
      continue;
    }
    CloseIfOpen(&side.process.hThread);
    side.report.started = true;
  }
  contestant.report.isolation =
      contestant.report.started
          ? IsolationWords(box, contestant.jobLimits, contestant.listed)
          : std::string();
  run.started = true;
  std::int64_t now = MonotonicMs();
  for (SideRun& side : sides) side.Look(now);
  reader.Read();

  // No wall limit: none at all.
  std::int64_t deadline = plan.wallLimitMs > 0
                              ? run.startedAtMs + plan.wallLimitMs
                              : std::numeric_limits<std::int64_t>::max();
  auto stopRun = [&](std::int64_t at) {
    if (run.stoppedAtUs != 0) return;
    run.stoppedAtUs = MonotonicUs();
    run.wallMs = at - run.startedAtMs;
    for (SideRun& side : sides) {
      if (side.ended) continue;
      side.report.endedByRun = true;
      side.End();
    }
  };
  while (!contestant.ended || !jury.ended) {
    HANDLE waited[4];
    SideRun* of[4] = {};
    DWORD count = 0;
    for (SideRun& side : sides) {
      if (side.ended) continue;
      of[count] = &side;
      waited[count++] = side.process.hProcess;
    }
    DWORD interruptAt = count;
    if (run.stoppedAtUs == 0 && InterruptEvent != nullptr) {
      waited[count++] = InterruptEvent;
    }
    DWORD errorAt = count;
    if (reader.pending) waited[count++] = reader.overlapped.hEvent;
    now = MonotonicMs();
    std::int64_t until = run.stoppedAtUs == 0 ? deadline : -1;
    for (SideRun& side : sides) {
      std::int64_t next = side.NextLookMs();
      if (next >= 0 && (until < 0 || next < until)) until = next;
    }
    DWORD wait = INFINITE;
    if (until >= 0) {
      std::int64_t left = until - now;
      if (left < 0) left = 0;
      if (left > 0x7ffffff0) left = 0x7ffffff0;
      wait = static_cast<DWORD>(left);
    }
    DWORD woken = WaitForMultipleObjects(count, waited, FALSE, wait);
    now = MonotonicMs();
    if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + interruptAt) {
      // Both may have ended since the last look: then the system's exit
      // times tell which ended first, never the order of the handles.
      std::vector<SideRun*> gone;
      for (DWORD at = 0; at < interruptAt; ++at) {
        if (WaitForSingleObject(waited[at], 0) == WAIT_OBJECT_0) {
          gone.push_back(of[at]);
        }
      }
      if (gone.size() == 2 && ExitTime(*gone[1]) < ExitTime(*gone[0])) {
        std::swap(gone[0], gone[1]);
      }
      for (SideRun* side : gone) {
        side->Ended();
        if (side != gone.front() &&
            side->report.endedAtUs <= gone.front()->report.endedAtUs) {
          side->report.endedAtUs = gone.front()->report.endedAtUs + 1;
        }
        // A Ctrl-C reaches every process of the console at once: a side
        // may be gone before the handler has told of it.
        if (side->report.code == STATUS_CONTROL_C_EXIT &&
            InterruptEvent != nullptr && run.stoppedAtUs == 0) {
          WaitForSingleObject(InterruptEvent, 200);
        }
      }
    } else if (woken == WAIT_OBJECT_0 + errorAt && reader.pending) {
      reader.Completed();
    } else if (woken == WAIT_FAILED) {
      // Nothing to wait for that the system takes: a moment, then again.
      Sleep(1);
    }
    if (run.stoppedAtUs == 0 && Interrupted != 0) {
      run.interruptedBy = Interrupted;
      stopRun(now);
    }
    if (run.stoppedAtUs == 0 && now >= deadline) {
      run.wallLimitHit = true;
      stopRun(now);
    }
    for (SideRun& side : sides) {
      std::int64_t next = side.NextLookMs();
      if (next >= 0 && now >= next) side.Look(now);
    }
  }
  if (run.wallMs == 0) run.wallMs = MonotonicMs() - run.startedAtMs;

  for (SideRun& side : sides) {
    SideReport& report = side.report;
    // A refusal the job told of after the last look still counts.
    if (side.port != nullptr && side.setup->memoryLimitKiB > 0 &&
        MemoryLimitReported(side.port) && !report.cpuLimitHit &&
        !report.endedByRun) {
      report.memoryLimitHit = true;
    }
    report.cpuMs = side.usage.cpuMs;
    report.memoryKiB = side.usage.peakKiB;
  }
  // Nothing of the run outlives it, whether it ended by itself or not; the
  // jury's last words are in the pipe by then.
  EndJob(hold.job);
  reader.Finish(kErrorEndMs);
  outcome.juryError = reader.tail;
  outcome.contestantReported = outcome.juryReported = true;
  outcome.contestant = contestant.report;
  outcome.jury = jury.report;
  outcome.isolation = contestant.report.isolation;
  return outcome;
}

void EndBySignal(int) {
  // What a console program ended by Ctrl-C ends with.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::string LastErrorText() { return ErrorText(GetLastError()); }

bool WriteOutput(const std::string& text) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t left = text.size() - done;
    DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(output, text.data() + done, chunk, &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

void WriteError(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace jsys

// The threads runtime of this toolchain, which every C++ program that can
// throw takes in, imports GetTickCount64 (Windows Vista) for its timed
// waits: Windows XP would refuse to start mirb-judge for that one import.
// Its import slot is filled here instead, with the same count from a clock
// XP has; the linker then takes nothing from the system's import library.
namespace {

ULONGLONG WINAPI TickCount64() {
  return static_cast<ULONGLONG>(jsys::MonotonicMs());
}

}  // namespace

#ifdef _WIN64
extern "C" void* TickCount64Slot asm("__imp_GetTickCount64");
#else
extern "C" void* TickCount64Slot asm("__imp__GetTickCount64@0");
#endif
void* TickCount64Slot = reinterpret_cast<void*>(&TickCount64);
