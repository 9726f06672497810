// The one seam between the runner and the operating system.
//
// Every operation the runner needs is declared here, shaped after the
// Windows call it stands for, so that the runner's logic reads like the
// steps it follows and never sees a platform header. One implementation
// file per platform is linked into the runner; the tests link a
// replacement that simulates handles, pipes and processes.
#pragma once

#include <cstdint>

namespace sys {

/// An opaque system handle: a pipe end, a process, a thread. Null means a
/// handle that was not obtained.
using Handle = void*;
using ErrorCode = std::uint32_t;

constexpr std::uint32_t kStdInput = 0xFFFFFFF6;   // (DWORD)-10
constexpr std::uint32_t kStdOutput = 0xFFFFFFF5;  // (DWORD)-11
constexpr std::uint32_t kStdError = 0xFFFFFFF4;   // (DWORD)-12

constexpr std::uint32_t kHandleFlagInherit = 0x1;
constexpr std::uint32_t kDuplicateSameAccess = 0x2;
constexpr std::uint32_t kHighPriorityClass = 0x80;
constexpr std::uint32_t kCreateNoWindow = 0x08000000;
constexpr std::uint32_t kStartfUseShowWindow = 0x1;
constexpr std::uint32_t kStartfUseStdHandles = 0x100;
constexpr std::uint16_t kSwShow = 5;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

constexpr ErrorCode kErrorInvalidHandle = 6;

constexpr std::uint32_t kFormatMessageAllocateBuffer = 0x100;
constexpr std::uint32_t kFormatMessageIgnoreInserts = 0x200;
constexpr std::uint32_t kFormatMessageFromSystem = 0x1000;
constexpr std::uint32_t kLangUserDefault = 0x400;

constexpr std::uint32_t kFileTypeUnknown = 0;
constexpr std::uint32_t kFileTypeDisk = 1;
constexpr std::uint32_t kFileTypeChar = 2;
constexpr std::uint32_t kFileTypePipe = 3;

/// Attributes of a new pipe; the layer fills in the record's size.
struct SecurityAttributes {
  void* securityDescriptor;
  bool inheritHandle;
};

/// The part of a start-up record the runner sets. With
/// kStartfUseStdHandles the child gets the three handles named here, even
/// when the system gives it a console of its own; without it, the runner's
/// standard handles of the moment, unless it gets such a console.
struct StartupRecord {
  std::uint32_t flags;
  std::uint16_t showWindow;
  Handle standardInput;
  Handle standardOutput;
  Handle standardError;
  /// The child's writes to a pipe whose reader has gone fail, and it goes on.
  /// That is always so on Windows; elsewhere the child then starts with the
  /// broken-pipe signal ignored instead of ended by it.
  bool brokenPipeFails;
};

struct ProcessRecord {
  Handle process;
  Handle thread;
  std::uint32_t processId;
  std::uint32_t threadId;
};

/// The process's command line as 8-bit text.
const char* GetCommandLineA();

/// The position of the next whole character of `text` in the system's
/// 8-bit code page; `text` itself at its terminating zero.
const char* CharNextA(const char* text);

/// Copies the runner's own full file name into `buffer`, cut to `size`
/// bytes with its terminating zero. Returns the length copied, `size` when
/// the name was cut, 0 on failure.
std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size);

/// The input code page of the runner's console; 0 when it cannot be read,
/// with kErrorInvalidHandle as the last error when the runner has no
/// console at all. A console program started by a runner without a console
/// gets a console of its own, with a window unless started with
/// kCreateNoWindow.
std::uint32_t GetConsoleCP();

/// The byte that separates directories in a path (`\` on Windows).
bool IsDirectorySeparator(char byte);

/// A byte that ends a volume name in a path (`:` on Windows), if any.
bool IsVolumeSeparator(char byte);

bool CreatePipe(Handle* readEnd, Handle* writeEnd,
                const SecurityAttributes* attributes, std::uint32_t size);

bool SetHandleInformation(Handle handle, std::uint32_t mask,
                          std::uint32_t flags);

bool CloseHandle(Handle handle);

Handle GetStdHandle(std::uint32_t which);

bool SetStdHandle(std::uint32_t which, Handle handle);

Handle GetCurrentProcess();

bool DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess,
                     Handle* target, std::uint32_t access, bool inheritable,
                     std::uint32_t options);

/// Starts `applicationName`, taken unchanged (no search path, no added
/// extension), in `currentDirectory` (null: the runner's own). Where the
/// system has no consoles, the standard input and output are always the
/// runner's of the moment, and kCreateNoWindow changes nothing.
bool CreateProcessA(const char* applicationName, char* commandLine,
                    bool inheritHandles, std::uint32_t creationFlags,
                    const char* currentDirectory, const StartupRecord* startup,
                    ProcessRecord* process);

/// With kInfinite, returns once the process has ended; at once for null.
std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds);

ErrorCode GetLastError();

void SetLastError(ErrorCode code);

/// The system's text for `code` in a buffer it allocates into `*buffer`;
/// returns its length, 0 when there is no text.
std::uint32_t FormatMessageA(std::uint32_t flags, ErrorCode code,
                             std::uint32_t language, char** buffer);

void LocalFree(void* memory);

std::uint32_t GetFileType(Handle handle);

bool WriteFile(Handle handle, const void* data, std::uint32_t size,
               std::uint32_t* written);

[[noreturn]] void ExitProcess(std::uint32_t code);

}  // namespace sys
