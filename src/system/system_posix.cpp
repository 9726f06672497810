// The system layer on POSIX systems. Each operation gives what the Windows
// call of the same name gives the runner: file descriptors stand in for
// handles, the close-on-exec flag for the inherit flag, and the two
// standard-handle slots are kept here, to be handed to the next child.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "system/names_posix.h"
#include "system/system.h"

// Not every system's headers declare it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace sys {

namespace {

// How much higher than its own the runner asks its children's priority to be
// (a nice value this much lower), the counterpart of the high priority class.
constexpr int kPriorityRaise = 5;

ErrorCode LastError;
Handle Slots[2];
bool SlotsTaken;
char* CommandLine;

int SavedArgc;
char** SavedArgv;

// The C library hands the program's arguments to the functions of the
// initialisation array too, so the layer has them without help from main.
void SaveArguments(int argc, char** argv, char**) {
  SavedArgc = argc;
  SavedArgv = argv;
}
__attribute__((section(".init_array"),
               used)) void (*SaveArgumentsEntry)(int, char**,
                                                 char**) = SaveArguments;

// A write to a pipe whose reader has gone must come back as a refusal the
// runner reports, not end it. Children get the default back (below).
bool IgnoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
  return true;
}
const bool kBrokenPipesIgnored = IgnoreBrokenPipes();

bool Fail(int error) {
  LastError = static_cast<ErrorCode>(error);
  return false;
}

Handle FromDescriptor(int fd) {
  return reinterpret_cast<Handle>(static_cast<std::intptr_t>(fd + 1) * 2);
}

// The descriptor of a handle, or -1 for null and anything that is none.
int ToDescriptor(Handle handle) {
  std::intptr_t value = reinterpret_cast<std::intptr_t>(handle);
  if (value <= 0 || value % 2 != 0) return -1;
  return static_cast<int>(value / 2 - 1);
}

Handle FromProcess(pid_t pid) {
  return reinterpret_cast<Handle>(static_cast<std::intptr_t>(pid) * 2 + 1);
}

pid_t ToProcess(Handle handle) {
  std::intptr_t value = reinterpret_cast<std::intptr_t>(handle);
  if (value <= 0 || value % 2 != 1) return -1;
  return static_cast<pid_t>(value / 2);
}

Handle const kCurrentProcess = reinterpret_cast<Handle>(-1);

Handle* Slot(std::uint32_t which) {
  if (!SlotsTaken) {
    Slots[0] = FromDescriptor(STDIN_FILENO);
    Slots[1] = FromDescriptor(STDOUT_FILENO);
    SlotsTaken = true;
  }
  if (which == kStdInput) return &Slots[0];
  if (which == kStdOutput) return &Slots[1];
  return nullptr;
}

bool SetCloseOnExec(int fd, bool close) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return Fail(errno);
  flags = close ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
  if (fcntl(fd, F_SETFD, flags) < 0) return Fail(errno);
  return true;
}

// The program's arguments; from the system's record of them when the C
// library did not hand them over.
char* ReadArguments(std::size_t* size) {
  *size = 0;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::size_t room = 4096;
  char* text = static_cast<char*>(malloc(room));
  for (;;) {
    if (text == nullptr) break;
    ssize_t count = read(fd, text + *size, room - *size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    *size += static_cast<std::size_t>(count);
    if (*size == room) {
      room *= 2;
      char* larger = static_cast<char*>(realloc(text, room));
      if (larger == nullptr) free(text);
      text = larger;
    }
  }
  close(fd);
  return text;
}

FileFacts ExamineFile(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return {FileKind::Nothing, false};
  FileKind kind = S_ISREG(status.st_mode)   ? FileKind::File
                  : S_ISDIR(status.st_mode) ? FileKind::Folder
                                            : FileKind::Other;
  return {kind, access(path, X_OK) == 0};
}

char* WholeFileName(const char* path) { return realpath(path, nullptr); }

// The runner's own file name, whole, in memory of its own; null when the
// system does not tell it. Through a symbolic link it is the link's target,
// from /proc and from the fallback alike.
char* ReadOwnFileName() {
  for (std::size_t room = 256;; room *= 2) {
    char* name = static_cast<char*>(malloc(room));
    if (name == nullptr) return nullptr;
    ssize_t length = readlink("/proc/self/exe", name, room);
    if (length >= 0 && static_cast<std::size_t>(length) < room) {
      name[length] = 0;
      return name;
    }
    free(name);
    if (length < 0) break;
  }
  // Without /proc, the file that the name it was started by stands for, as
  // the shell found it: through the search path when it has no '/'.
  if (SavedArgv == nullptr || SavedArgc < 1) return nullptr;
  return FindProgram(SavedArgv[0], getenv("PATH"),
                     FileSystem{ExamineFile, WholeFileName});
}

}  // namespace

const char* GetCommandLineA() {
  if (CommandLine != nullptr) return CommandLine;
  if (SavedArgv != nullptr) {
    CommandLine = ComposeCommandLine(SavedArgc, SavedArgv);
  } else {
    std::size_t size = 0;
    char* text = ReadArguments(&size);
    int count = 0;
    for (std::size_t i = 0; i < size; ++i) count += text[i] == 0;
    const char** argv =
        static_cast<const char**>(malloc(sizeof(char*) * (count + 1)));
    if (text != nullptr && argv != nullptr) {
      int index = 0;
      for (std::size_t i = 0; i < size; i += strlen(text + i) + 1) {
        argv[index++] = text + i;
      }
      CommandLine = ComposeCommandLine(index, argv);
    }
    free(argv);
    free(text);
  }
  static char empty[] = "";
  if (CommandLine == nullptr) CommandLine = empty;
  return CommandLine;
}

// UTF-8 and the other encodings in use here never put a byte below 0x80
// inside a character, so a byte is a whole character for every rule the
// runner applies.
const char* CharNextA(const char* text) { return *text == 0 ? text : text + 1; }

std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) {
  char* name = ReadOwnFileName();
  if (name == nullptr) return Fail(ENOENT), 0;
  std::size_t length = strlen(name);
  std::uint32_t result = 0;
  if (size == 0) {
    Fail(ENAMETOOLONG);
  } else if (length >= size) {
    memcpy(buffer, name, size - 1);
    buffer[size - 1] = 0;
    LastError = ENAMETOOLONG;
    result = size;
  } else {
    memcpy(buffer, name, length + 1);
    result = static_cast<std::uint32_t>(length);
  }
  free(name);
  return result;
}

// No child is ever given a console of its own here, so there is no window
// to keep from opening: the runner counts as having one, in UTF-8.
std::uint32_t GetConsoleCP() { return 65001; }

bool IsDirectorySeparator(char byte) { return byte == '/'; }

bool IsVolumeSeparator(char) { return false; }

bool CreatePipe(Handle* readEnd, Handle* writeEnd,
                const SecurityAttributes* attributes, std::uint32_t) {
  int fds[2];
  if (pipe(fds) != 0) return Fail(errno);
  // A runner started without a standard handle has that descriptor free,
  // and a pipe end there would become its console output or a child's
  // third copy of an end; pipe ends live above the standard three.
  for (int& fd : fds) {
    if (fd > STDERR_FILENO) continue;
    int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0) {
      int error = errno;
      close(fds[0]);
      close(fds[1]);
      return Fail(error);
    }
    close(fd);
    fd = moved;
  }
  // Close-on-exec unless asked otherwise, as a non-inheritable handle.
  bool inheritable = attributes != nullptr && attributes->inheritHandle;
  if (!SetCloseOnExec(fds[0], !inheritable) ||
      !SetCloseOnExec(fds[1], !inheritable)) {
    int error = errno;
    close(fds[0]);
    close(fds[1]);
    return Fail(error);
  }
  *readEnd = FromDescriptor(fds[0]);
  *writeEnd = FromDescriptor(fds[1]);
  return true;
}

bool SetHandleInformation(Handle handle, std::uint32_t mask,
                          std::uint32_t flags) {
  int fd = ToDescriptor(handle);
  if (fd < 0) return Fail(EBADF);
  if ((mask & kHandleFlagInherit) == 0) return true;
  return SetCloseOnExec(fd, (flags & kHandleFlagInherit) == 0);
}

bool CloseHandle(Handle handle) {
  if (ToProcess(handle) > 0) return true;  // reaped by the wait
  int fd = ToDescriptor(handle);
  if (fd < 0) return Fail(EBADF);
  if (close(fd) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

Handle GetStdHandle(std::uint32_t which) {
  if (which == kStdError) return FromDescriptor(STDERR_FILENO);
  Handle* slot = Slot(which);
  if (slot == nullptr) return Fail(EINVAL), nullptr;
  return *slot;
}

bool SetStdHandle(std::uint32_t which, Handle handle) {
  Handle* slot = Slot(which);
  if (slot == nullptr) return Fail(EINVAL);
  *slot = handle;
  return true;
}

Handle GetCurrentProcess() { return kCurrentProcess; }

bool DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess,
                     Handle* target, std::uint32_t, bool inheritable,
                     std::uint32_t) {
  int fd = ToDescriptor(source);
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess ||
      fd < 0) {
    return Fail(EBADF);
  }
  int copy = fcntl(fd, inheritable ? F_DUPFD : F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return Fail(errno);
  *target = FromDescriptor(copy);
  return true;
}

bool CreateProcessA(const char* applicationName, char* commandLine,
                    bool inheritHandles, std::uint32_t creationFlags,
                    const char* currentDirectory, const StartupRecord* startup,
                    ProcessRecord* process) {
  int input = ToDescriptor(*Slot(kStdInput));
  int output = ToDescriptor(*Slot(kStdOutput));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return Fail(error);
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Fail(error);
  }

  // The child's standard input and output are the slots of this moment. A
  // null slot gives it the null device rather than a closed descriptor,
  // which its first open file would take. When the output comes from
  // descriptor 0 it is moved first, before 0 is taken by the input.
  auto place = [&](int from, int to) {
    if (from < 0) {
      if (error == 0) {
        error = posix_spawn_file_actions_addopen(
            &actions, to, "/dev/null", to == STDIN_FILENO ? O_RDONLY : O_WRONLY,
            0);
      }
    } else if (from != to) {
      if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, from, to);
    }
  };
  if (output == STDIN_FILENO) {
    place(output, STDOUT_FILENO);
    place(input, STDIN_FILENO);
  } else {
    place(input, STDIN_FILENO);
    place(output, STDOUT_FILENO);
  }
  // Standard error is the runner's own, passed on as it is; but a closed
  // one would be taken by the first file the child opens, and its error
  // lines would land there. It gets the null device instead.
  if (error == 0 && fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF) {
    error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                             "/dev/null", O_WRONLY, 0);
  }
  // The ends now sit at 0 and 1; the child keeps no second copy of them.
  if (input > STDERR_FILENO && error == 0) {
    error = posix_spawn_file_actions_addclose(&actions, input);
  }
  if (output > STDERR_FILENO && output != input && error == 0) {
    error = posix_spawn_file_actions_addclose(&actions, output);
  }
  if (currentDirectory != nullptr && error == 0) {
    error = posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
  }

  // The runner ignores SIGPIPE; its children must not inherit that, unless
  // a write to a pipe without a reader is to fail for this child as it does
  // on Windows. Every other signal gets its default.
  sigset_t defaults;
  sigset_t none;
  sigfillset(&defaults);
  if (startup->brokenPipeFails) sigdelset(&defaults, SIGPIPE);
  sigemptyset(&none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) {
    error = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  // The child is at the raised priority from its first instruction, as a
  // priority class applies at creation: the runner raises its own just
  // around the spawn, and the child inherits it. Where the system refuses,
  // the child simply runs at the runner's own priority. On Linux the value
  // belongs to the calling thread, and the runner has no other.
  bool raised = false;
  int own = 0;
  if ((creationFlags & kHighPriorityClass) != 0 && error == 0) {
    errno = 0;
    own = getpriority(PRIO_PROCESS, 0);
    raised =
        errno == 0 && setpriority(PRIO_PROCESS, 0, own - kPriorityRaise) == 0;
  }

  pid_t pid = -1;
  // Descriptors without close-on-exec pass to the child, as inheritable
  // handles do with inheritance on, which is what the runner asks for. The
  // handles the start-up record names are those placed above and the
  // standard error the child keeps.
  (void)inheritHandles;
  if (error == 0) {
    char* argv[] = {const_cast<char*>(applicationName), nullptr};
    char* given[] = {commandLine, nullptr};
    error = posix_spawn(&pid, applicationName, &actions, &attributes,
                        commandLine != nullptr ? given : argv, environ);
  }
  // Going back to a lower priority is always allowed.
  if (raised) setpriority(PRIO_PROCESS, 0, own);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return Fail(error);

  process->process = FromProcess(pid);
  process->thread = nullptr;
  process->processId = static_cast<std::uint32_t>(pid);
  process->threadId = 0;
  return true;
}

std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t) {
  pid_t pid = ToProcess(handle);
  if (pid <= 0) return Fail(EBADF), 0xFFFFFFFF;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(errno), 0xFFFFFFFF;
  }
  return 0;
}

ErrorCode GetLastError() { return LastError; }

void SetLastError(ErrorCode code) { LastError = code; }

std::uint32_t FormatMessageA(std::uint32_t, ErrorCode code, std::uint32_t,
                             char** buffer) {
  *buffer = nullptr;
  const char* text = strerror(static_cast<int>(code));
  if (text == nullptr || *text == 0) return Fail(EINVAL), 0;
  std::size_t size = strlen(text);
  *buffer = static_cast<char*>(malloc(size + 1));
  if (*buffer == nullptr) return Fail(ENOMEM), 0;
  memcpy(*buffer, text, size + 1);
  return static_cast<std::uint32_t>(size);
}

void LocalFree(void* memory) { free(memory); }

std::uint32_t GetFileType(Handle handle) {
  int fd = ToDescriptor(handle);
  struct stat status;
  if (fd < 0) return Fail(EBADF), kFileTypeUnknown;
  if (fstat(fd, &status) != 0) return Fail(errno), kFileTypeUnknown;
  if (S_ISCHR(status.st_mode)) return kFileTypeChar;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    return kFileTypePipe;
  }
  return kFileTypeDisk;
}

bool WriteFile(Handle handle, const void* data, std::uint32_t size,
               std::uint32_t* written) {
  *written = 0;
  int fd = ToDescriptor(handle);
  if (fd < 0) return Fail(EBADF);
  ssize_t count;
  do {
    count = write(fd, data, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return Fail(errno);
  *written = static_cast<std::uint32_t>(count);
  return true;
}

void ExitProcess(std::uint32_t code) {
  (void)kBrokenPipesIgnored;
  _exit(static_cast<int>(code));
}

}  // namespace sys
