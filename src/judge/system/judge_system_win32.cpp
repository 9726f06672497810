// mirb-judge's system layer on Windows.
//
// The whole run is one job that ends when mirb-judge's handle to it closes,
// so nothing of it outlives mirb-judge, however it ends. Each guard puts
// its program into a job of its own inside that one (nested jobs: Windows 8
// and later); the side's processor time and peak memory are that job's,
// and its memory limit is the job's. Where a job cannot be nested, the
// guard limits and measures its program's own process.
//
// The contestant's guard starts it with a restricted version of the
// caller's token, at low integrity, in a folder of its own, in a job with
// UI and process limits, and with no handles but its standard three.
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
#include <string>
#include <vector>

#include "judge/system/judge_system.h"

namespace jsys {

namespace {

// How often a guard looks at its side's figures: a limit is passed by at
// most about this much before the side is ended.
constexpr DWORD kPollMs = 5;
// The stop file is looked for every this many rounds: a look at the file
// system costs more than all the rest of a round, and the run gives the
// guards two seconds once it has asked them to stop.
constexpr int kStopFileRounds = 10;
// How long the guards are given to report once the run has been stopped.
constexpr std::int64_t kReportGraceMs = 2000;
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

// A copy of `handle` that a child started with inheritance gets; null for
// a null or invalid handle.
HANDLE InheritableCopy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CloseIfOpen(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
    CloseHandle(*handle);
  }
  *handle = nullptr;
}

// A program started with no console of its parent's to share gets a
// console window of its own, unless it is told not to: a caller that gave
// mirb-judge no console wants no window to open. A console without a
// window (what CREATE_NO_WINDOW gives) is shared all the same: a console
// of each program's own would put its host process into the side's job,
// where its memory would count.
DWORD WindowFlag() {
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return CREATE_NO_WINDOW;
  CloseHandle(console);
  return 0;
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

// The program part of this process's command line without its quotes;
// `rest` is where what follows it begins. Without quotes it is the whole
// line when that names a file: Windows gives a program started without a
// command line its path as it stands, blanks and all.
std::string ProgramPart(std::size_t* rest) {
  const char* start = GetCommandLineA();
  std::string line = start == nullptr ? std::string() : start;
  if (!line.empty() && line[0] == '"') {
    std::size_t close = line.find('"', 1);
    *rest = close == std::string::npos ? line.size() : close + 1;
    return line.substr(1, *rest - (close == std::string::npos ? 1 : 2));
  }
  std::size_t end = line.find_last_not_of(" \t");
  std::string whole = end == std::string::npos ? "" : line.substr(0, end + 1);
  if (IsFile(whole)) {
    *rest = line.size();
    return whole;
  }
  *rest = line.find_first_of(" \t");
  if (*rest == std::string::npos) *rest = line.size();
  return line.substr(0, *rest);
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

// What keeps the contestant apart, made by its guard before it starts.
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
// no other run's contestant. The guard's process id and the clock keep it
// apart from every other guard's.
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

std::string StartedAs() {
  std::size_t rest = 0;
  return ProgramPart(&rest);
}

// The command line tells all a Windows program is started with.
void SaveArguments(int, char**) {}

bool StartedBare() {
  std::size_t rest = 0;
  ProgramPart(&rest);
  std::string line = GetCommandLineA();
  return line.find_first_not_of(" \t", rest) == std::string::npos;
}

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

std::string ProgramFileName(const std::string& name) { return name + ".exe"; }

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

// Jobs keep the sides apart here.
void MakeGroups(std::string* contestant, std::string* jury) {
  contestant->clear();
  jury->clear();
}

void RemoveGroups(const std::vector<std::string>&) {}

RunnerOutcome RunRunner(const RunnerLaunch& launch) {
  RunnerOutcome outcome;
  HANDLE job = MakeJob(0);
  if (job == nullptr) {
    outcome.startError = "cannot make a job: " + ErrorText(GetLastError());
    return outcome;
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE output =
      CreateFileA(launch.outputFile.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    outcome.startError = launch.outputFile + ": " + ErrorText(GetLastError());
    CloseHandle(job);
    return outcome;
  }
  HANDLE input =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) input = nullptr;
  HANDLE error = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  // The caller's own handles stay out of the run: a program of it could
  // otherwise write into what the caller reads as mirb-judge's result.
  // The runner's standard error is the copy made above.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE own = GetStdHandle(which);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) {
      SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  std::string line = CommandLine(launch.runner, launch.parameters);
  SetEnvironmentVariableA(kRunVariable, launch.runFolder.c_str());

  PROCESS_INFORMATION runner = {};
  DWORD flags = CREATE_SUSPENDED | WindowFlag();
  outcome.startedAtMs = MonotonicMs();
  // Held until it is in the job, so that nothing it starts is outside it.
  // A job of mirb-judge's own caller that does not nest ours is left.
  for (int attempt = 0; attempt < 2 && !outcome.started; ++attempt) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    DWORD creation = flags | (attempt == 0 ? 0 : CREATE_BREAKAWAY_FROM_JOB);
    if (!CreateProcessA(launch.runner.c_str(), text.data(), nullptr, nullptr,
                        TRUE, creation, nullptr, nullptr, &startup, &runner)) {
      DWORD code = GetLastError();
      outcome.startError =
          attempt == 0
              ? ErrorText(code)
              : "it cannot leave the job it was started in: " + ErrorText(code);
      break;
    }
    if (AssignProcessToJobObject(job, runner.hProcess)) {
      outcome.started = true;
      break;
    }
    DWORD code = GetLastError();
    TerminateProcess(runner.hProcess, kEndedCode);
    WaitForSingleObject(runner.hProcess, INFINITE);
    CloseHandle(runner.hThread);
    CloseHandle(runner.hProcess);
    runner = PROCESS_INFORMATION();
    outcome.startError = "cannot put it into a job: " + ErrorText(code);
  }
  SetEnvironmentVariableA(kRunVariable, nullptr);
  CloseIfOpen(&output);
  CloseIfOpen(&input);
  CloseIfOpen(&error);
  if (!outcome.started) {
    CloseHandle(job);
    return outcome;
  }
  outcome.startError.clear();
  ResumeThread(runner.hThread);
  CloseHandle(runner.hThread);

  std::int64_t deadline = outcome.startedAtMs + launch.wallLimitMs;
  std::int64_t stopAt = -1;  // when the guards were asked to stop
  bool runnerLeft = false;
  while (!runnerLeft) {
    std::int64_t now = MonotonicMs();
    if (stopAt < 0 && now >= deadline) outcome.wallLimitHit = true;
    if (stopAt < 0 && Interrupted != 0) outcome.interruptedBy = Interrupted;
    if (stopAt < 0 && (outcome.wallLimitHit || outcome.interruptedBy != 0)) {
      stopAt = now;
      outcome.wallMs = now - outcome.startedAtMs;
      outcome.stoppedAtUs = MonotonicUs();
      HANDLE stop = CreateFileA((launch.runFolder + "\\" + kStopFile).c_str(),
                                GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      CloseIfOpen(&stop);
    }
    if (stopAt >= 0 && now >= stopAt + kReportGraceMs) break;
    std::int64_t until = stopAt >= 0 ? stopAt + kReportGraceMs : deadline;
    std::int64_t wait = until - now;
    if (wait > 1000) wait = 1000;
    if (wait < 1) wait = 1;
    HANDLE waited[2] = {runner.hProcess, InterruptEvent};
    DWORD count = InterruptEvent != nullptr && stopAt < 0 ? 2 : 1;
    DWORD woken =
        WaitForMultipleObjects(count, waited, FALSE, static_cast<DWORD>(wait));
    if (woken == WAIT_OBJECT_0) {
      runnerLeft = true;
      DWORD code = 0;
      GetExitCodeProcess(runner.hProcess, &code);
      outcome.ended = stopAt < 0;
      outcome.code = code;
      outcome.wallMs = MonotonicMs() - outcome.startedAtMs;
      // A Ctrl-C reaches every process of the console at once: the
      // runner may be gone before the handler has told of it.
      if (code == STATUS_CONTROL_C_EXIT && InterruptEvent != nullptr) {
        WaitForSingleObject(InterruptEvent, 200);
      }
      if (outcome.interruptedBy == 0) outcome.interruptedBy = Interrupted;
    }
  }
  if (!runnerLeft && outcome.wallMs == 0) {
    outcome.wallMs = MonotonicMs() - outcome.startedAtMs;
  }

  // Nothing of the run outlives it, whether it ended by itself or not.
  EndJob(job);
  CloseHandle(runner.hProcess);
  CloseHandle(job);
  return outcome;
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

SideReport RunSide(const SideSetup& setup) {
  SideReport report;
  Sandbox box;
  box.full = setup.isolation == Isolation::Full;
  std::string program = setup.program;
  std::string folder = setup.directory;
  if (setup.isolation != Isolation::None) {
    box.sid = RunSid();
    if (box.MakeFolder(Variable(kRunVariable), setup.program)) {
      program = box.program;
      folder = box.folder;
      // Its own temporary files go there too: it may write nowhere else.
      SetEnvironmentVariableA("TEMP", folder.c_str());
      SetEnvironmentVariableA("TMP", folder.c_str());
      box.MakeToken();
    }
    box.calls = FindAttributeCalls();
    if (box.calls.initialize == nullptr) {
      box.Missing(kHandlesPart, ERROR_NOT_SUPPORTED);
    }
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE error = nullptr;
  HANDLE ownError = GetStdHandle(STD_ERROR_HANDLE);
  if (!setup.errorFile.empty()) {
    error = CreateFileA(setup.errorFile.c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (error == INVALID_HANDLE_VALUE) error = nullptr;
    // Its standard error is that file only.
    if (ownError != nullptr && ownError != INVALID_HANDLE_VALUE) {
      SetHandleInformation(ownError, HANDLE_FLAG_INHERIT, 0);
    }
  } else {
    error = ownError == INVALID_HANDLE_VALUE ? nullptr : ownError;
  }
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);

  StartupInfoEx startup = {};
  startup.info.cb = sizeof startup.info;
  startup.info.dwFlags = STARTF_USESTDHANDLES;
  startup.info.hStdInput = input == INVALID_HANDLE_VALUE ? nullptr : input;
  startup.info.hStdOutput = output == INVALID_HANDLE_VALUE ? nullptr : output;
  startup.info.hStdError = error;
  std::string line = CommandLine(program, setup.arguments);
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  SetEnvironmentVariableA(kRunVariable, nullptr);
  const char* directory = folder.empty() ? nullptr : folder.c_str();

  // Only its three standard handles reach the contestant. Console handles
  // of Windows 7 and before are no handles of the process: they reach it
  // through its console, and cannot be listed.
  std::vector<HANDLE> handles;
  for (HANDLE each : {startup.info.hStdInput, startup.info.hStdOutput,
                      startup.info.hStdError}) {
    if (each == nullptr || (reinterpret_cast<ULONG_PTR>(each) & 3) == 3) {
      continue;
    }
    bool listed = false;
    for (HANDLE seen : handles) listed = listed || seen == each;
    if (listed) continue;
    SetHandleInformation(each, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    handles.push_back(each);
  }
  std::vector<char> attributes;
  bool listed = false;
  if (setup.isolation != Isolation::None && box.calls.initialize != nullptr) {
    SIZE_T size = 0;
    box.calls.initialize(nullptr, 1, 0, &size);
    attributes.resize(size == 0 ? 1 : size);
    if (!box.calls.initialize(attributes.data(), 1, 0, &size)) {
      box.Missing(kHandlesPart, GetLastError());
      attributes.clear();
    } else if (!handles.empty() &&
               !box.calls.update(
                   attributes.data(), 0, kHandleListAttribute, handles.data(),
                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      box.Missing(kHandlesPart, GetLastError());
      box.calls.remove(attributes.data());
      attributes.clear();
    } else {
      listed = true;
    }
  }

  PROCESS_INFORMATION started = {};
  BOOL created = FALSE;
  DWORD createError = 0;
  std::string refusal = box.failure;
  if (refusal.empty() && box.copyError != 0) {
    refusal = ErrorText(box.copyError);
  }
  // As the runner does: Windows refuses such a path to a program that is
  // not long-path aware, but Wine crashes on it.
  bool tooLong = program.size() >= MAX_PATH || folder.size() >= MAX_PATH;
  if (refusal.empty() && tooLong) createError = ERROR_FILENAME_EXCED_RANGE;
  if (refusal.empty() && !tooLong) {
    for (int attempt = 0; attempt < 2 && !created; ++attempt) {
      DWORD flags = CREATE_SUSPENDED | WindowFlag();
      if (listed) {
        flags |= kExtendedStartupInfo;
        startup.info.cb = sizeof startup;
        startup.attributes = attributes.data();
      }
      // With the list empty, nothing is to be inherited at all.
      BOOL inherit = !listed || !handles.empty();
      created = box.token != nullptr
                    ? box.startAsUser(box.token, program.c_str(), text.data(),
                                      nullptr, nullptr, inherit, flags, nullptr,
                                      directory, &startup.info, &started)
                    : CreateProcessA(program.c_str(), text.data(), nullptr,
                                     nullptr, inherit, flags, nullptr,
                                     directory, &startup.info, &started);
      createError = created ? 0 : GetLastError();
      // A system that takes the list but not these handles in it: without
      // the list, where that may be.
      if (created || !listed || box.full ||
          createError != ERROR_INVALID_PARAMETER) {
        break;
      }
      listed = false;
      startup.info.cb = sizeof startup.info;
      startup.attributes = nullptr;
    }
  }
  if (!attributes.empty()) box.calls.remove(attributes.data());
  if (!setup.errorFile.empty()) CloseIfOpen(&error);
  // The guard keeps no end of the run's pipes: the program's ends alone
  // decide when the other side sees the end of its input.
  CloseIfOpen(&input);
  if (output != input) CloseIfOpen(&output);
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  if (!created) {
    report.startError = refusal.empty() ? ErrorText(createError) : refusal;
    report.endedAtUs = MonotonicUs();
    return report;
  }

  bool isolated = setup.isolation != Isolation::None;
  HANDLE job = MakeJob(setup.memoryLimitKiB, isolated ? setup.processLimit : 0,
                       isolated);
  // A system that refuses the job's limits still gets its figures from one.
  if (job == nullptr && isolated && !box.full) {
    job = MakeJob(setup.memoryLimitKiB);
  }
  HANDLE port = nullptr;
  if (job != nullptr && setup.memoryLimitKiB > 0) {
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
    if (port != nullptr && !SetInformationJobObject(
                               job, JobObjectAssociateCompletionPortInformation,
                               &association, sizeof association)) {
      CloseIfOpen(&port);
    }
  }
  bool jobLimits = false;
  if (job != nullptr && !AssignProcessToJobObject(job, started.hProcess)) {
    // A job inside a job needs Windows 8: before it, the program's own
    // process is all that is measured.
    if (box.full) box.Missing(kJobPart, GetLastError());
    CloseIfOpen(&port);
    CloseIfOpen(&job);
  } else if (job == nullptr && box.full) {
    box.Missing(kJobPart, GetLastError());
  } else {
    jobLimits = isolated;
  }
  if (!box.failure.empty() ||
      ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
    report.startError =
        box.failure.empty() ? ErrorText(GetLastError()) : box.failure;
    TerminateProcess(started.hProcess, kEndedCode);
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    CloseIfOpen(&port);
    CloseIfOpen(&job);
    report.endedAtUs = MonotonicUs();
    return report;
  }
  CloseHandle(started.hThread);
  report.started = true;
  report.isolation = IsolationWords(box, jobLimits, listed);

  auto endSide = [&] {
    if (job != nullptr) TerminateJobObject(job, kEndedCode);
    TerminateProcess(started.hProcess, kEndedCode);
  };
  Usage usage;
  auto measure = [&] {
    Usage now = SideUsage(job, started.hProcess);
    if (now.cpuMs > usage.cpuMs) usage.cpuMs = now.cpuMs;
    if (now.peakKiB > usage.peakKiB) usage.peakKiB = now.peakKiB;
  };
  for (int round = 0;; ++round) {
    if (WaitForSingleObject(started.hProcess, kPollMs) == WAIT_OBJECT_0) {
      report.endedAtUs = MonotonicUs();
      break;
    }
    if (!setup.stopFile.empty() && !report.endedByRun &&
        round % kStopFileRounds == 0 && Exists(setup.stopFile)) {
      report.endedByRun = true;
      endSide();
    }
    measure();
    bool limited = report.cpuLimitHit || report.endedByRun;
    if (setup.cpuLimitMs > 0 && usage.cpuMs > setup.cpuLimitMs && !limited) {
      report.cpuLimitHit = true;
      endSide();
    }
    limited = report.cpuLimitHit || report.memoryLimitHit || report.endedByRun;
    if (setup.memoryLimitKiB > 0 && !limited &&
        ((port != nullptr && MemoryLimitReported(port)) ||
         usage.peakKiB > setup.memoryLimitKiB)) {
      report.memoryLimitHit = true;
      endSide();
    }
  }

  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  report.code = code;
  report.end = code >= kExceptionCodes ? End::Exception : End::Exit;
  measure();
  // A refusal the job told of after the last look still counts.
  if (port != nullptr && setup.memoryLimitKiB > 0 &&
      MemoryLimitReported(port) && !report.cpuLimitHit && !report.endedByRun) {
    report.memoryLimitHit = true;
  }
  // What the program left of its side goes with it.
  if (job != nullptr) EndJob(job);
  report.cpuMs = usage.cpuMs;
  report.memoryKiB = usage.peakKiB;
  CloseHandle(started.hProcess);
  CloseIfOpen(&port);
  CloseIfOpen(&job);
  return report;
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
