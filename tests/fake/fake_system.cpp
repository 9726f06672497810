/*
 * Plays the operating system in memory: handles are numbers in one table, pipes are strings, and
 * processes are records that never run. Reset must come first, since it builds the standard
 * handles and empties the shared state that the calls in sys read and change. A test then sets up
 * programs, refusals and the console, lets the driver run, and reads the logs afterwards. Almost
 * every simulated call passes through Refused, which logs and counts it, and then ends in Succeed
 * or Fail, which set the last-error code.
 */
#include "fake/fake_system.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "driver/driver.h"

namespace fake {

namespace {

enum class Kind { Console, File, PipeRead, PipeWrite, Process, Thread };

// A closed object stays in the table with open false, so its number is never handed out again and
// a late use of it is noticed.
struct Object {
  Kind kind;
  std::size_t pipe;  // index into Pipes for pipe ends
  bool inheritable;
  bool open;
};

constexpr sys::ErrorCode kInvalidHandle = 6;
constexpr sys::ErrorCode kInvalidAccess = 12;
constexpr sys::ErrorCode kInsufficientBuffer = 122;
constexpr sys::ErrorCode kFileNotFound = 2;
constexpr sys::ErrorCode kInvalidParameter = 87;
// The creation flags that decide a child's console.
constexpr std::uint32_t kDetachedProcess = 0x8;
constexpr std::uint32_t kCreateNewConsole = 0x10;
sys::Handle const kCurrentProcess = reinterpret_cast<sys::Handle>(-1);
sys::Handle const kInvalidValue = reinterpret_cast<sys::Handle>(-1);

// One planned failure; nth counts the calls of that op from 1, refused ones included.
struct Refusal {
  Op op;
  std::size_t nth;
  sys::ErrorCode error;
};

// Ordered by handle and keyed by number; a handle missing here belongs to no object of this
// process.
std::map<sys::Handle, Object> Objects;
std::uintptr_t NextHandle;
std::vector<std::string> Pipes;
std::vector<sys::Handle> PipeHandles;
std::map<std::string, sys::ErrorCode> Programs;
std::vector<Refusal> Refusals;
std::map<Op, std::size_t> CallCounts;
std::vector<Call> CallLog;
std::vector<Launch> LaunchLog;
std::vector<sys::Handle> WaitLog;
std::vector<std::pair<sys::Handle, std::size_t>> CloseLog;
std::vector<sys::Handle> DuplicateLog;
std::string CommandLine;
std::string ModuleFileName;
int CodePage;
bool PosixPaths;
Console RunnerConsole;
sys::ErrorCode LastError;
// Changed by SetStdHandle, while RunnerInput, RunnerOutput and RunnerError keep the handles from
// the start of the run.
sys::Handle Slots[3];  // input, output, error
sys::Handle RunnerInput;
sys::Handle RunnerOutput;
sys::Handle RunnerError;
// Zero turns the empty writes off; any other number is the first WriteFile call that takes
// nothing.
std::size_t WriteNothingAt;
std::size_t EmptyWrites;
std::string Written;
std::vector<std::uint32_t> WriteSizes;

// Handle numbers rise by 4 from 0x100, so the first one after Reset is 0x104 and the next 0x108.
sys::Handle NewObject(Kind kind, std::size_t pipe, bool inheritable) {
  NextHandle += 4;
  sys::Handle handle = reinterpret_cast<sys::Handle>(NextHandle);
  Objects[handle] = Object{kind, pipe, inheritable, true};
  return handle;
}

// Gives null for null, for the invalid value, for unknown numbers and for closed handles alike, so
// callers need a single check.
Object* Find(sys::Handle handle) {
  auto found = Objects.find(handle);
  if (found == Objects.end() || !found->second.open) return nullptr;
  return &found->second;
}

// Records the call and tells whether it is one the test asked to refuse;
// a refused call leaves its error code, a successful one clears it, as a
// system may.
bool Refused(Op op) {
  // Counted before the comparison, so Refuse(Op::CreatePipe, 2, 8) lets the first pipe through and
  // fails the second with error 8.
  std::size_t nth = ++CallCounts[op];
  for (const Refusal& refusal : Refusals) {
    if (refusal.op == op && refusal.nth == nth) {
      CallLog.push_back(Call{op, true});
      LastError = refusal.error;
      return true;
    }
  }
  // Logged as not refused for now; Fail turns this entry over if the arguments prove bad later in
  // the same call.
  CallLog.push_back(Call{op, false});
  return false;
}

// Changes the newest log entry, so Refused must have logged the current call and nothing may be
// logged in between. It returns false so that functions returning bool can pass it straight on.
bool Fail(sys::ErrorCode error) {
  CallLog.back().refused = true;
  LastError = error;
  return false;
}

bool Succeed() {
  LastError = 0;
  return true;
}

sys::Handle* Slot(std::uint32_t which) {
  if (which == sys::kStdInput) return &Slots[0];
  if (which == sys::kStdOutput) return &Slots[1];
  if (which == sys::kStdError) return &Slots[2];
  return nullptr;
}

// Tells whether a byte starts a two-byte character, which happens only under code page 932; with
// any other setting each byte stands alone.
bool IsLeadByte(unsigned char byte) {
  return CodePage == 932 &&
         ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

const char* Text(sys::ErrorCode code) {
  switch (code) {
    case 0:
      return "Success.\r\n";
    case 2:
      return "File not found.\r\n";
    case 5:
      return "Access denied.\r\n";
    case 6:
      return "Invalid handle.\r\n";
    case 8:
      return "Not enough memory.\r\n";
    case 87:
      return "Invalid parameter.\r\n";
    case 122:
      return "Insufficient buffer.\r\n";
    case 193:
      // The insert mark stays in the text on purpose: FormatMessageA fails on it unless told to
      // ignore inserts.
      return "Bad EXE format for %1.\r\n";
    case 232:
      return "The pipe is being closed.\r\n";
    default:
      // Null means no text: FormatMessageA then fails and SystemText gives an empty string.
      return nullptr;
  }
}

}  // namespace

// Indexed by the enumerator's value, so the names must stay in the order of Op.
const char* OpName(Op op) {
  static const char* const kNames[] = {
      "GetCommandLineA",     "CharNextA",       "GetModuleFileNameA",
      "GetConsoleCP",        "CreatePipe",      "SetHandleInformation",
      "CloseHandle",         "GetStdHandle",    "SetStdHandle",
      "GetCurrentProcess",   "DuplicateHandle", "CreateProcessA",
      "WaitForSingleObject", "GetLastError",    "SetLastError",
      "FormatMessageA",      "LocalFree",       "GetFileType",
      "WriteFile",           "ExitProcess"};
  return kNames[static_cast<int>(op)];
}

void Reset(Output output, bool errorIsOutput) {
  Objects.clear();
  // Must be set before the first NewObject below, which counts on from it.
  NextHandle = 0x100;
  Pipes.clear();
  PipeHandles.clear();
  Programs.clear();
  Refusals.clear();
  CallCounts.clear();
  CallLog.clear();
  LaunchLog.clear();
  WaitLog.clear();
  CloseLog.clear();
  DuplicateLog.clear();
  CommandLine = "mirb.exe";
  ModuleFileName = "C:\\judge\\mirb.exe";
  CodePage = 0;
  PosixPaths = false;
  RunnerConsole = Console::Readable;
  LastError = 0;
  Written.clear();
  WriteSizes.clear();
  WriteNothingAt = 0;
  EmptyWrites = 0;
  RunnerInput = NewObject(Kind::File, 0, true);
  switch (output) {
    case Output::Console:
      RunnerOutput = NewObject(Kind::Console, 0, true);
      break;
    case Output::File:
      RunnerOutput = NewObject(Kind::File, 0, true);
      break;
    case Output::Pipe:
      // This pipe takes index 0, so pipes made later by CreatePipe start at 1. Its handle is not
      // put in PipeHandles.
      Pipes.emplace_back();
      RunnerOutput = NewObject(Kind::PipeWrite, Pipes.size() - 1, true);
      break;
    case Output::Null:
      RunnerOutput = nullptr;
      break;
    case Output::Invalid:
      RunnerOutput = kInvalidValue;
      break;
  }
  // With errorIsOutput both slots hold one handle, so closing it through either closes both.
  RunnerError = errorIsOutput ? RunnerOutput : NewObject(Kind::File, 0, true);
  Slots[0] = RunnerInput;
  Slots[1] = RunnerOutput;
  Slots[2] = RunnerError;
}

void SetCommandLine(const std::string& line) { CommandLine = line; }
void SetModuleFileName(const std::string& name) { ModuleFileName = name; }
void SetCodePage(int codePage) { CodePage = codePage; }
void SetPosixPaths(bool posix) { PosixPaths = posix; }
void SetConsole(Console console) { RunnerConsole = console; }

void AddProgram(const std::string& path, sys::ErrorCode error) {
  Programs[path] = error;
}

// Refusals add up; if two name the same op and call, the one added first decides the error.
void Refuse(Op op, std::size_t nth, sys::ErrorCode error) {
  Refusals.push_back(Refusal{op, nth, error});
}

void WriteNothingFrom(std::size_t nth) { WriteNothingAt = nth; }

// The driver leaves through the exception that ExitProcess throws. Looping is not caught here and
// travels on to the test.
std::uint32_t RunDriver() {
  try {
    mirb::RunMirb();
  } catch (const Exit& exit) {
    return exit.code;
  }
}

const std::string& OutputText() { return Written; }
const std::vector<std::uint32_t>& OutputWrites() { return WriteSizes; }

std::string PipeText() {
  std::string all;
  for (std::size_t i = 0; i < Pipes.size(); ++i) {
    // Leaves out the pipe that is the runner's own standard output, while that handle is open, so
    // that the text is only what went to the other pipes.
    if (RunnerOutput != nullptr && Find(RunnerOutput) != nullptr &&
        Find(RunnerOutput)->kind == Kind::PipeWrite &&
        Find(RunnerOutput)->pipe == i) {
      continue;
    }
    all += Pipes[i];
  }
  return all;
}

const std::vector<Call>& Calls() { return CallLog; }
const std::vector<Launch>& Launches() { return LaunchLog; }
const std::vector<sys::Handle>& Waits() { return WaitLog; }
const std::vector<std::pair<sys::Handle, std::size_t>>& Closed() {
  return CloseLog;
}
std::vector<sys::Handle> PipeEnds() { return PipeHandles; }
const std::vector<sys::Handle>& Duplicates() { return DuplicateLog; }
bool IsOpen(sys::Handle handle) { return Find(handle) != nullptr; }
// The argument must be one of the three standard-handle constants, because Slot gives null for
// others and the result is dereferenced.
sys::Handle StdSlot(std::uint32_t which) { return *Slot(which); }
sys::Handle InitialInput() { return RunnerInput; }
sys::Handle InitialOutput() { return RunnerOutput; }
sys::Handle InitialError() { return RunnerError; }

std::string SystemText(sys::ErrorCode code) {
  const char* text = Text(code);
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace fake

namespace sys {

using namespace fake;

const char* GetCommandLineA() {
  // Called for the log entry alone; the result is ignored, so the call still returns its line when
  // a refusal matches.
  Refused(Op::GetCommandLineA);
  return CommandLine.c_str();
}

// Steps over a two-byte character as a whole: under 932 the bytes 0x83 0x5C move the pointer by 2,
// so the second byte is not mistaken for a backslash. These calls are not logged.
const char* CharNextA(const char* text) {
  if (*text == 0) return text;
  // A lead byte right before the terminator counts as one byte, or the step would jump past the
  // end of the string.
  if (IsLeadByte(static_cast<unsigned char>(text[0])) && text[1] != 0) {
    return text + 2;
  }
  return text + 1;
}

std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) {
  if (Refused(Op::GetModuleFileNameA)) return 0;
  // The comma runs Fail for its effect on the log and the error code, and then returns the value
  // after it.
  if (size == 0) return Fail(kInsufficientBuffer), 0;
  // A name exactly as long as the buffer is cut too, as the terminator needs a place. The default
  // name has 17 characters: size 17 copies 16 and returns 17, while size 18 copies all and also
  // returns 17.
  if (ModuleFileName.size() >= size) {
    // As the system does: cut to the room, terminated, length = room.
    std::memcpy(buffer, ModuleFileName.data(), size - 1);
    buffer[size - 1] = 0;
    // Set directly and not through Fail, so a cut name is not logged as refused.
    LastError = kInsufficientBuffer;
    return size;
  }
  std::memcpy(buffer, ModuleFileName.c_str(), ModuleFileName.size() + 1);
  Succeed();
  return static_cast<std::uint32_t>(ModuleFileName.size());
}

std::uint32_t GetConsoleCP() {
  if (Refused(Op::GetConsoleCP)) return 0;
  switch (RunnerConsole) {
    case Console::None:
      return Fail(kInvalidHandle), 0;
    case Console::Unreadable:
      return Fail(kInvalidAccess), 0;
    default:
      Succeed();
      return CodePage == 932 ? 932 : 437;
  }
}

// Exactly one character separates folders in either mode; '/' does not count while paths are
// Windows paths.
bool IsDirectorySeparator(char byte) {
  return byte == (PosixPaths ? '/' : '\\');
}

bool IsVolumeSeparator(char byte) { return !PosixPaths && byte == ':'; }

bool CreatePipe(Handle* readEnd, Handle* writeEnd,
                const SecurityAttributes* attributes, std::uint32_t) {
  if (Refused(Op::CreatePipe)) return false;
  Pipes.emplace_back();
  *readEnd =
      NewObject(Kind::PipeRead, Pipes.size() - 1, attributes->inheritHandle);
  *writeEnd =
      NewObject(Kind::PipeWrite, Pipes.size() - 1, attributes->inheritHandle);
  // Read end before write end, so two pipes give read, write, read, write in PipeEnds.
  PipeHandles.push_back(*readEnd);
  PipeHandles.push_back(*writeEnd);
  return Succeed();
}

bool SetHandleInformation(Handle handle, std::uint32_t mask,
                          std::uint32_t flags) {
  if (Refused(Op::SetHandleInformation)) return false;
  Object* object = Find(handle);
  if (object == nullptr) return Fail(kInvalidHandle);
  // The mask chooses which bits change and the flags give their new value; without the inherit bit
  // in the mask the handle stays as it was and the call still succeeds.
  if (mask & kHandleFlagInherit) {
    object->inheritable = (flags & kHandleFlagInherit) != 0;
  }
  return Succeed();
}

bool CloseHandle(Handle handle) {
  if (Refused(Op::CloseHandle)) return false;
  Object* object = Find(handle);
  if (object == nullptr) return Fail(kInvalidHandle);
  object->open = false;
  // The index is that of this very call, which Refused has just logged. Comparing it with
  // Launch::call shows whether a handle was closed before or after a child started.
  CloseLog.emplace_back(handle, CallLog.size() - 1);
  return Succeed();
}

Handle GetStdHandle(std::uint32_t which) {
  if (Refused(Op::GetStdHandle)) return kInvalidValue;
  Handle* slot = Slot(which);
  if (slot == nullptr) return Fail(kInvalidHandle), kInvalidValue;
  Succeed();
  return *slot;
}

bool SetStdHandle(std::uint32_t which, Handle handle) {
  if (Refused(Op::SetStdHandle)) return false;
  Handle* slot = Slot(which);
  if (slot == nullptr) return Fail(kInvalidHandle);
  *slot = handle;
  return Succeed();
}

Handle GetCurrentProcess() {
  Refused(Op::GetCurrentProcess);
  return kCurrentProcess;
}

bool DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess,
                     Handle* target, std::uint32_t, bool inheritable,
                     std::uint32_t options) {
  if (Refused(Op::DuplicateHandle)) return false;
  // The copy gets its own number and inheritance but shares the pipe index, so bytes written
  // through it reach the same buffer. The source stays open.
  Object* object = Find(source);
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess ||
      object == nullptr || (options & kDuplicateSameAccess) == 0) {
    return Fail(kInvalidHandle);
  }
  *target = NewObject(object->kind, object->pipe, inheritable);
  DuplicateLog.push_back(*target);
  return Succeed();
}

bool CreateProcessA(const char* applicationName, char* commandLine,
                    bool inheritHandles, std::uint32_t creationFlags,
                    const char* currentDirectory, const StartupRecord* startup,
                    ProcessRecord* process) {
  if (Refused(Op::CreateProcessA)) return false;
  // Paths are compared character by character, so a test must add a program under the exact path
  // the runner will pass.
  auto program = Programs.find(applicationName);
  if (program == Programs.end()) return Fail(kFileNotFound);
  if (program->second != 0) return Fail(program->second);
  Launch launch;
  launch.path = applicationName;
  launch.hasDirectory = currentDirectory != nullptr;
  launch.directory = currentDirectory != nullptr ? currentDirectory : "";
  launch.commandLineGiven = commandLine != nullptr;
  launch.inheritHandles = inheritHandles;
  launch.creationFlags = creationFlags;
  launch.startupFlags = startup->flags;
  launch.showWindow = startup->showWindow;
  launch.brokenPipeFails = startup->brokenPipeFails;
  // Taken at the moment of the launch, so later changes of the slots do not alter the record.
  launch.input = Slots[0];
  launch.output = Slots[1];
  bool named = (startup->flags & kStartfUseStdHandles) != 0;
  launch.namedInput = named ? startup->standardInput : nullptr;
  launch.namedOutput = named ? startup->standardOutput : nullptr;
  launch.namedError = named ? startup->standardError : nullptr;
  bool detached = (creationFlags & kDetachedProcess) != 0;
  bool noWindow = (creationFlags & kCreateNoWindow) != 0;
  // Being detached outweighs the rest: flags 0x8 and 0x10 together still give no console.
  launch.ownConsole =
      !detached && (RunnerConsole == Console::None || noWindow ||
                    (creationFlags & kCreateNewConsole) != 0);
  launch.window = launch.ownConsole && !noWindow;
  // Named handles come first, even for a detached child.
  if (named) {
    launch.childInput = launch.namedInput;
    launch.childOutput = launch.namedOutput;
    launch.childError = launch.namedError;
  } else if (detached) {
    launch.childInput = launch.childOutput = launch.childError = nullptr;
  } else if (launch.ownConsole) {
    // Handles of the child's, not of this process.
    launch.childInput = reinterpret_cast<sys::Handle>(NextHandle += 4);
    // These numbers are used up but never entered in Objects, so IsOpen is false for them and no
    // inherited set holds them.
    launch.childOutput = reinterpret_cast<sys::Handle>(NextHandle += 4);
    launch.childError = reinterpret_cast<sys::Handle>(NextHandle += 4);
  } else {
    launch.childInput = Slots[0];
    launch.childOutput = Slots[1];
    launch.childError = Slots[2];
  }
  // Collected before the process and thread handles are made; closed handles are skipped although
  // they are still in the table.
  if (inheritHandles) {
    for (const auto& entry : Objects) {
      if (entry.second.open && entry.second.inheritable) {
        launch.inherited.insert(entry.first);
      }
    }
  }
  launch.call = CallLog.size() - 1;
  LaunchLog.push_back(launch);
  process->process = NewObject(Kind::Process, 0, false);
  process->thread = NewObject(Kind::Thread, 0, false);
  // The launch is already in the log, so the first child gets id 1.
  process->processId = static_cast<std::uint32_t>(LaunchLog.size());
  process->threadId = process->processId;
  return Succeed();
}

// Returns at once, whatever the timeout, as if the child had ended. The handle is logged before it
// is checked, so a wait on a thread or a closed handle shows in Waits although it fails.
std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t) {
  if (Refused(Op::WaitForSingleObject)) return 0xFFFFFFFF;
  WaitLog.push_back(handle);
  Object* object = Find(handle);
  if (object == nullptr || object->kind != Kind::Process) {
    return Fail(kInvalidHandle), 0xFFFFFFFF;
  }
  Succeed();
  return 0;
}

ErrorCode GetLastError() {
  // Logged directly and not through Refused, so reading the code neither changes it nor can be
  // refused.
  CallLog.push_back(Call{Op::GetLastError, false});
  return LastError;
}

void SetLastError(ErrorCode code) {
  CallLog.push_back(Call{Op::SetLastError, false});
  LastError = code;
}

std::uint32_t FormatMessageA(std::uint32_t flags, ErrorCode code, std::uint32_t,
                             char** buffer) {
  *buffer = nullptr;
  if (Refused(Op::FormatMessageA)) return 0;
  const char* text = fake::Text(code);
  if (text == nullptr) return Fail(317), 0;  // no text for that code
  // Code 193 fails here with error 87 unless the flag to ignore inserts is given.
  if ((flags & kFormatMessageIgnoreInserts) == 0 &&
      std::strstr(text, "%1") != nullptr) {
    return Fail(kInvalidParameter), 0;  // an insert without arguments
  }
  std::size_t size = std::strlen(text);
  *buffer = static_cast<char*>(std::malloc(size + 1));
  // The terminator is copied as well, but the returned size leaves it out. The caller owns the
  // buffer and hands it back to LocalFree, which matches the malloc above.
  std::memcpy(*buffer, text, size + 1);
  Succeed();
  return static_cast<std::uint32_t>(size);
}

void LocalFree(void* memory) {
  Refused(Op::LocalFree);
  std::free(memory);
}

std::uint32_t GetFileType(Handle handle) {
  // Unknown is also the answer for process and thread handles; the last error tells them apart,
  // being 0 after a success.
  if (Refused(Op::GetFileType)) return kFileTypeUnknown;
  Object* object = Find(handle);
  if (object == nullptr) return Fail(kInvalidHandle), kFileTypeUnknown;
  Succeed();
  switch (object->kind) {
    case Kind::Console:
      return kFileTypeChar;
    case Kind::File:
      return kFileTypeDisk;
    case Kind::PipeRead:
    case Kind::PipeWrite:
      return kFileTypePipe;
    default:
      return kFileTypeUnknown;
  }
}

bool WriteFile(Handle handle, const void* data, std::uint32_t size,
               std::uint32_t* written) {
  *written = 0;
  if (Refused(Op::WriteFile)) return false;
  Object* object = Find(handle);
  if (object == nullptr) return Fail(kInvalidHandle);
  // Refused has already counted this call, so WriteNothingFrom(2) lets the first write through and
  // empties the second and later ones.
  if (WriteNothingAt != 0 && CallCounts[Op::WriteFile] >= WriteNothingAt) {
    // A thousand empty writes are allowed and the next one throws, which ends a loop that would
    // otherwise never finish.
    if (++EmptyWrites > 1000) throw Looping{};
    return Succeed();
  }
  const char* bytes = static_cast<const char*>(data);
  // When the runner's output is itself a pipe, the bytes go both into the pipe's buffer and into
  // Written.
  if (object->kind == Kind::PipeWrite) Pipes[object->pipe].append(bytes, size);
  if (handle == RunnerOutput) {
    Written.append(bytes, size);
    // Reached only with the handle the output had at Reset; a duplicate of it has another number
    // and adds nothing here.
    WriteSizes.push_back(size);
  } else if (object->kind != Kind::PipeWrite) {
    return Fail(kInvalidHandle);
  }
  *written = size;
  return Succeed();
}

void ExitProcess(std::uint32_t code) {
  CallLog.push_back(Call{Op::ExitProcess, false});
  // Throwing keeps the promise that this call does not return, while the test process lives on.
  // The stack unwinds on the way, so destructors in the driver run.
  throw Exit{code};
}

}  // namespace sys
