#include "launcher/launcher.h"

#include <cstdlib>
#include <cstring>

#include "console/console.h"

namespace mirb {

namespace {

// The launches' copies of the children's pipe ends, kept only until both
// children are started: a write end held here would keep the reading child
// from ever seeing the end of its input.
sys::Handle ChildCopies[4];
std::size_t ChildCopyCount;

void ReportFailure(const char* line) {
  WriteMessageLine(line);
  ReportLastError();
}

void CopyChildHandle(sys::Handle handle) {
  sys::Handle copy = nullptr;
  sys::Handle self = sys::GetCurrentProcess();
  if (!sys::DuplicateHandle(self, handle, self, &copy, 0, false,
                            sys::kDuplicateSameAccess)) {
    ReportFailure("Cannot do things that idiotic Windows wants");
    return;
  }
  if (ChildCopyCount < sizeof ChildCopies / sizeof ChildCopies[0]) {
    ChildCopies[ChildCopyCount++] = copy;
  } else {
    sys::CloseHandle(copy);
  }
}

// Whether the runner has no console at all: its children then each get a
// console of their own, with a window nobody is there to see. A console
// without a window, or one that cannot be read (Wine's, for a program
// started without a terminal), the children share, which is cheaper than
// a console host for each (and under Wine such a host holds on to the
// child's pipe ends for as long as the child lives).
bool HasNoConsole() {
  return sys::GetConsoleCP() == 0 &&
         sys::GetLastError() == sys::kErrorInvalidHandle;
}

bool IsSeparator(char byte) {
  return sys::IsDirectorySeparator(byte) || sys::IsVolumeSeparator(byte);
}

}  // namespace

const char* NextCharacter(const char* text) {
  if (*text == 0) return text;
  const char* next = sys::CharNextA(text);
  // No double-byte code page has a second byte below 0x40, so a lead byte
  // before a zero, a blank, a quote or a colon stands alone: that keeps a
  // scan from running past the end or swallowing a quote.
  if (next <= text || next > text + 2 ||
      (next == text + 2 && static_cast<unsigned char>(text[1]) < 0x40)) {
    next = text + 1;
  }
  return next;
}

const char* FindLastSeparator(const char* path, const char** before) {
  const char* last = nullptr;
  const char* previous = nullptr;
  *before = nullptr;
  for (const char* at = path; *at != 0; at = NextCharacter(at)) {
    if (IsSeparator(*at)) {
      last = at;
      *before = previous;
    }
    previous = at;
  }
  return last;
}

std::size_t CutWorkingDirectory(const char* path) {
  const char* before = nullptr;
  const char* last = FindLastSeparator(path, &before);
  if (last == nullptr) return 0;
  std::size_t length = static_cast<std::size_t>(last - path);
  // A directory separator that follows a name is dropped; one that ends a
  // root ("C:\", "\", "\\") must stay, or the root would become a relative
  // name.
  if (sys::IsDirectorySeparator(*last) && before != nullptr &&
      !IsSeparator(*before)) {
    return length;
  }
  return length + 1;
}

sys::Handle StartChild(const char* programPath, sys::Handle childInput,
                       sys::Handle childOutput, bool brokenPipeFails) {
  sys::StartupRecord startup = {};
  sys::ProcessRecord process = {};
  sys::Handle savedOutput = sys::GetStdHandle(sys::kStdOutput);
  sys::Handle savedInput = sys::GetStdHandle(sys::kStdInput);

  if (!sys::SetStdHandle(sys::kStdOutput, childOutput)) {
    ReportFailure("Cannot set STDOUT");
  }
  if (!sys::SetStdHandle(sys::kStdInput, childInput)) {
    ReportFailure("Cannot set STDIN");
  }
  CopyChildHandle(childInput);
  CopyChildHandle(childOutput);

  // Named as well as set: a runner without a console (started detached)
  // gives each child a console of its own, and the system then hands the
  // child that console's handles instead of the runner's, unless the
  // start-up record names them.
  startup.flags = sys::kStartfUseShowWindow | sys::kStartfUseStdHandles;
  startup.showWindow = sys::kSwShow;
  startup.standardInput = childInput;
  startup.standardOutput = childOutput;
  startup.standardError = sys::GetStdHandle(sys::kStdError);
  startup.brokenPipeFails = brokenPipeFails;
  std::uint32_t creationFlags = sys::kHighPriorityClass;
  if (HasNoConsole()) creationFlags |= sys::kCreateNoWindow;

  std::size_t directoryLength = CutWorkingDirectory(programPath);
  char* directory = nullptr;
  if (directoryLength != 0) {
    directory = AllocateText(directoryLength + 1);
    std::memcpy(directory, programPath, directoryLength);
    directory[directoryLength] = 0;
  }

  bool started = sys::CreateProcessA(programPath, nullptr, true, creationFlags,
                                     directory, &startup, &process);
  // Kept aside: the restoring steps below may change the last error before
  // the failure is reported.
  sys::ErrorCode startError = started ? 0 : sys::GetLastError();
  std::free(directory);

  if (!sys::SetStdHandle(sys::kStdOutput, savedOutput)) {
    ReportFailure("Cannot restore STDOUT");
  }
  if (!sys::SetStdHandle(sys::kStdInput, savedInput)) {
    ReportFailure("Cannot restore STDIN");
  }
  if (!started) {
    sys::SetLastError(startError);
    WriteMessageLineWith("Cannot start EXE [%s]", programPath);
    ReportLastError();
    return nullptr;
  }
  return process.process;
}

void CloseChildCopies() {
  while (ChildCopyCount != 0) sys::CloseHandle(ChildCopies[--ChildCopyCount]);
}

}  // namespace mirb
