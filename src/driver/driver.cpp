#include "driver/driver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "launcher/launcher.h"
#include "system/system.h"

namespace mirb {

namespace {

// A full path never needs more, so a name still cut at this room is
// given up on rather than used.
constexpr std::uint32_t kMaxNameRoom = 1u << 20;

sys::SecurityAttributes PipeAttributes;
sys::Handle JuryToContestantRead;
sys::Handle JuryToContestantWrite;
sys::Handle ContestantToJuryRead;
sys::Handle ContestantToJuryWrite;
char* RunnerDirectory;

bool IsBlank(char byte) {
  unsigned char code = static_cast<unsigned char>(byte);
  return code >= 0x01 && code <= 0x20;
}

const char* SkipBlanks(const char* at) {
  while (IsBlank(*at)) ++at;
  return at;
}

// The runner's own full file name, asked for again with more room for as
// long as the system fills the room it was given: a cut name would make
// every program path wrong. Without a name the programs are looked for
// relative to the current folder, which a judge must be told of.
char* ReadRunnerFileName() {
  for (std::uint32_t room = 261;; room *= 2) {
    char* name = AllocateText(room);
    std::uint32_t length = sys::GetModuleFileNameA(name, room);
    if (length != 0 && length < room) {
      name[length] = 0;
      return name;
    }
    if (length == 0 || room >= kMaxNameRoom) {
      WriteMessageLine("Cannot get own file name");
      ReportLastError();
      name[0] = 0;
      return name;
    }
    std::free(name);
  }
}

// A caller that reads the runner's output until its end, or waits on its
// input, would otherwise wait for both children and anything they start,
// even after the runner has ended. The children get their standard input
// and output from the pipes, so they never need these. Standard error is
// theirs too, so a handle that is also standard error must stay
// inheritable. Nothing is started after the children, so nothing is set
// back; a handle that takes no flag (an old console's) changes nothing.
void KeepOwnHandlesFromChildren() {
  sys::Handle error = sys::GetStdHandle(sys::kStdError);
  const std::uint32_t kOwn[] = {sys::kStdOutput, sys::kStdInput};
  for (std::uint32_t which : kOwn) {
    sys::Handle handle = sys::GetStdHandle(which);
    if (handle != nullptr && handle != error) {
      sys::SetHandleInformation(handle, sys::kHandleFlagInherit, 0);
    }
  }
}

char* ComposePath(const char* directory, const char* name) {
  std::size_t directoryLength = std::strlen(directory);
  std::size_t nameLength = std::strlen(name);
  char* path = AllocateText(directoryLength + nameLength + 1);
  std::memcpy(path, directory, directoryLength);
  std::memcpy(path + directoryLength, name, nameLength);
  path[directoryLength + nameLength] = 0;
  return path;
}

// The pipes are inheritable, so whichever child is started next would get
// every end; a child holding the other child's write end never sees the
// end of its own input.
void SetInheritable(sys::Handle first, sys::Handle second, bool inheritable) {
  std::uint32_t flags = inheritable ? sys::kHandleFlagInherit : 0;
  if (first != nullptr) {
    sys::SetHandleInformation(first, sys::kHandleFlagInherit, flags);
  }
  if (second != nullptr) {
    sys::SetHandleInformation(second, sys::kHandleFlagInherit, flags);
  }
}

void CloseEnd(sys::Handle end) {
  if (end != nullptr) sys::CloseHandle(end);
}

// Reads the items after the runner's name, keeping the first two in
// `parameters`, and returns how many there are.
int ReadParameters(char* parameters[2]) {
  const char* line = sys::GetCommandLineA();
  // No item is longer than the line it comes from.
  std::size_t room = std::strlen(line) + 1;
  parameters[0] = AllocateText(room);
  parameters[1] = AllocateText(room);
  char* rest = AllocateText(room);
  const char* at = ReadItem(line, rest);
  int count = 0;
  for (;;) {
    char* item = count < 2 ? parameters[count] : rest;
    at = ReadItem(at, item);
    if (*item == 0) break;
    ++count;
  }
  std::free(rest);
  return count;
}

}  // namespace

const char* ReadItem(const char* at, char* item) {
  at = SkipBlanks(at);
  while (at[0] == '"' && at[1] == '"') at = SkipBlanks(at + 2);
  bool quoted = false;
  while (*at != 0) {
    if (*at == '"') {
      quoted = !quoted;
      ++at;
      continue;
    }
    if (!quoted && IsBlank(*at)) break;
    for (const char* next = NextCharacter(at); at != next;) *item++ = *at++;
  }
  *item = 0;
  return at;
}

std::size_t CutRunnerDirectory(const char* fileName) {
  const char* before = nullptr;
  const char* last = FindLastSeparator(fileName, &before);
  return last == nullptr ? 0 : static_cast<std::size_t>(last - fileName) + 1;
}

void RunMirb() {
  BindConsoleOutput();

  char* parameters[2];
  if (ReadParameters(parameters) != 2) {
    WriteMessageLine(" Invalid parameters");
    WriteMessageLine("Usage  MIRB contestant.exe jury.exe");
    std::free(parameters[0]);
    std::free(parameters[1]);
    sys::ExitProcess(0);
  }

  // Ends of a pipe that could not be made stay null.
  JuryToContestantRead = JuryToContestantWrite = nullptr;
  ContestantToJuryRead = ContestantToJuryWrite = nullptr;
  PipeAttributes.securityDescriptor = nullptr;
  PipeAttributes.inheritHandle = true;
  sys::CreatePipe(&JuryToContestantRead, &JuryToContestantWrite,
                  &PipeAttributes, 0);
  sys::CreatePipe(&ContestantToJuryRead, &ContestantToJuryWrite,
                  &PipeAttributes, 0);

  char* fileName = ReadRunnerFileName();
  fileName[CutRunnerDirectory(fileName)] = 0;
  RunnerDirectory = fileName;

  KeepOwnHandlesFromChildren();

  // The contestant's writes after the jury has gone end it, as under a
  // shell. The jury's must fail instead, as they do on Windows: a jury that
  // finds its contestant gone still has a verdict to write.
  char* contestantPath = ComposePath(RunnerDirectory, parameters[0]);
  SetInheritable(ContestantToJuryRead, JuryToContestantWrite, false);
  sys::Handle contestant = StartChild(contestantPath, JuryToContestantRead,
                                      ContestantToJuryWrite, false);

  SetInheritable(JuryToContestantRead, ContestantToJuryWrite, false);
  SetInheritable(ContestantToJuryRead, JuryToContestantWrite, true);
  char* juryPath = ComposePath(RunnerDirectory, parameters[1]);
  sys::Handle jury =
      StartChild(juryPath, ContestantToJuryRead, JuryToContestantWrite, true);
  std::free(contestantPath);
  std::free(juryPath);
  std::free(parameters[0]);
  std::free(parameters[1]);

  // The children hold their own ends now; the runner's copies would only
  // keep each pipe open after its writer has ended.
  CloseEnd(JuryToContestantRead);
  CloseEnd(JuryToContestantWrite);
  CloseEnd(ContestantToJuryRead);
  CloseEnd(ContestantToJuryWrite);
  CloseChildCopies();

  sys::WaitForSingleObject(contestant, sys::kInfinite);
  sys::WaitForSingleObject(jury, sys::kInfinite);
  std::free(RunnerDirectory);
  RunnerDirectory = nullptr;
  sys::ExitProcess(0);
}

}  // namespace mirb
