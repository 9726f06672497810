// The system layer on Windows: each operation is the Windows call of the
// same name, with the layer's small records turned into the system's own.
#include <windows.h>

#include "system/system.h"

namespace sys {

static_assert(kStdInput == STD_INPUT_HANDLE, "standard input slot");
static_assert(kStdOutput == STD_OUTPUT_HANDLE, "standard output slot");
static_assert(kStdError == STD_ERROR_HANDLE, "standard error slot");
static_assert(kHandleFlagInherit == HANDLE_FLAG_INHERIT, "inherit flag");
static_assert(kDuplicateSameAccess == DUPLICATE_SAME_ACCESS, "same access");
static_assert(kHighPriorityClass == HIGH_PRIORITY_CLASS, "priority class");
static_assert(kCreateNoWindow == CREATE_NO_WINDOW, "no console window");
static_assert(kStartfUseShowWindow == STARTF_USESHOWWINDOW, "start-up flag");
static_assert(kStartfUseStdHandles == STARTF_USESTDHANDLES, "named handles");
static_assert(kSwShow == SW_SHOW, "show window");
static_assert(kInfinite == INFINITE, "infinite wait");
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE, "invalid handle");
static_assert(kFormatMessageAllocateBuffer == FORMAT_MESSAGE_ALLOCATE_BUFFER,
              "allocate buffer");
static_assert(kFormatMessageIgnoreInserts == FORMAT_MESSAGE_IGNORE_INSERTS,
              "ignore inserts");
static_assert(kFormatMessageFromSystem == FORMAT_MESSAGE_FROM_SYSTEM,
              "from system");
static_assert(kFileTypeChar == FILE_TYPE_CHAR, "character device");
static_assert(kFileTypeUnknown == FILE_TYPE_UNKNOWN, "unknown type");

const char* GetCommandLineA() { return ::GetCommandLineA(); }

// The rule of CharNextA for the ANSI code page, from the kernel's own
// lead-byte table: loading the user-interface library only for this call
// would cost every run its start-up (tens of milliseconds under Wine).
const char* CharNextA(const char* text) {
  if (*text == 0) return text;
  if (::IsDBCSLeadByte(static_cast<BYTE>(*text)) && text[1] != 0) {
    return text + 2;
  }
  return text + 1;
}

std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) {
  return ::GetModuleFileNameA(nullptr, buffer, size);
}

std::uint32_t GetConsoleCP() { return ::GetConsoleCP(); }

bool IsDirectorySeparator(char byte) { return byte == '\\'; }

bool IsVolumeSeparator(char byte) { return byte == ':'; }

bool CreatePipe(Handle* readEnd, Handle* writeEnd,
                const SecurityAttributes* attributes, std::uint32_t size) {
  SECURITY_ATTRIBUTES record = {};
  record.nLength = sizeof record;
  record.lpSecurityDescriptor = attributes->securityDescriptor;
  record.bInheritHandle = attributes->inheritHandle ? TRUE : FALSE;
  return ::CreatePipe(readEnd, writeEnd, &record, size) != FALSE;
}

bool SetHandleInformation(Handle handle, std::uint32_t mask,
                          std::uint32_t flags) {
  return ::SetHandleInformation(handle, mask, flags) != FALSE;
}

bool CloseHandle(Handle handle) { return ::CloseHandle(handle) != FALSE; }

Handle GetStdHandle(std::uint32_t which) { return ::GetStdHandle(which); }

bool SetStdHandle(std::uint32_t which, Handle handle) {
  return ::SetStdHandle(which, handle) != FALSE;
}

Handle GetCurrentProcess() { return ::GetCurrentProcess(); }

bool DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess,
                     Handle* target, std::uint32_t access, bool inheritable,
                     std::uint32_t options) {
  return ::DuplicateHandle(sourceProcess, source, targetProcess, target, access,
                           inheritable ? TRUE : FALSE, options) != FALSE;
}

bool CreateProcessA(const char* applicationName, char* commandLine,
                    bool inheritHandles, std::uint32_t creationFlags,
                    const char* currentDirectory, const StartupRecord* startup,
                    ProcessRecord* process) {
  // A program that is not long-path aware cannot start one from a path of
  // MAX_PATH or more; Windows refuses it, but Wine crashes on such a path
  // from about 1 KiB, so the refusal is made here the same way.
  if (lstrlenA(applicationName) >= MAX_PATH ||
      (currentDirectory != nullptr && lstrlenA(currentDirectory) >= MAX_PATH)) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // A write whose reader has gone already fails here (ERROR_NO_DATA), so
  // brokenPipeFails needs nothing of its own.
  STARTUPINFOA startupInfo = {};
  startupInfo.cb = sizeof startupInfo;
  startupInfo.dwFlags = startup->flags;
  startupInfo.wShowWindow = startup->showWindow;
  startupInfo.hStdInput = startup->standardInput;
  startupInfo.hStdOutput = startup->standardOutput;
  startupInfo.hStdError = startup->standardError;
  PROCESS_INFORMATION information = {};
  BOOL started =
      ::CreateProcessA(applicationName, commandLine, nullptr, nullptr,
                       inheritHandles ? TRUE : FALSE, creationFlags, nullptr,
                       currentDirectory, &startupInfo, &information);
  process->process = information.hProcess;
  process->thread = information.hThread;
  process->processId = information.dwProcessId;
  process->threadId = information.dwThreadId;
  return started != FALSE;
}

std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

ErrorCode GetLastError() { return ::GetLastError(); }

void SetLastError(ErrorCode code) { ::SetLastError(code); }

std::uint32_t FormatMessageA(std::uint32_t flags, ErrorCode code,
                             std::uint32_t language, char** buffer) {
  *buffer = nullptr;
  // With the allocate flag the system stores a pointer to its own buffer
  // where the text would otherwise go.
  return ::FormatMessageA(flags, nullptr, code, language,
                          reinterpret_cast<LPSTR>(buffer), 0, nullptr);
}

void LocalFree(void* memory) { ::LocalFree(memory); }

std::uint32_t GetFileType(Handle handle) { return ::GetFileType(handle); }

bool WriteFile(Handle handle, const void* data, std::uint32_t size,
               std::uint32_t* written) {
  DWORD count = 0;
  BOOL ok = ::WriteFile(handle, data, size, &count, nullptr);
  *written = count;
  return ok != FALSE;
}

void ExitProcess(std::uint32_t code) { ::ExitProcess(code); }

}  // namespace sys
