// A stand-in for the system layer in the native tests. It simulates
// handles, the standard-handle slots, pipes with byte buffers, process
// creation and the last-error code, and refuses any chosen call.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "system/system.h"

namespace fake {

enum class Op {
  GetCommandLineA,
  CharNextA,
  GetModuleFileNameA,
  GetConsoleCP,
  CreatePipe,
  SetHandleInformation,
  CloseHandle,
  GetStdHandle,
  SetStdHandle,
  GetCurrentProcess,
  DuplicateHandle,
  CreateProcessA,
  WaitForSingleObject,
  GetLastError,
  SetLastError,
  FormatMessageA,
  LocalFree,
  GetFileType,
  WriteFile,
  ExitProcess,
};

const char* OpName(Op op);

/// The runner's console: one it can read, none at all, or one whose code
/// page cannot be read (as Wine gives a program started without a
/// terminal).
enum class Console { Readable, None, Unreadable };

/// What the runner's standard output is at the start of a run.
enum class Output { Console, File, Pipe, Null, Invalid };

struct Launch {
  std::string path;
  bool hasDirectory;
  std::string directory;
  bool commandLineGiven;
  bool inheritHandles;
  std::uint32_t creationFlags;
  std::uint32_t startupFlags;
  std::uint16_t showWindow;
  bool brokenPipeFails;
  sys::Handle input;        // the standard input slot at that moment
  sys::Handle output;       // the standard output slot at that moment
  sys::Handle namedInput;   // the standard handles named in the start-up
  sys::Handle namedOutput;  // record, null unless its flags say so
  sys::Handle namedError;
  // The standard handles the child has, by the system's rule (see
  // SetConsole), and whether it was given a console of its own, and
  // whether that console opened a window.
  sys::Handle childInput;
  sys::Handle childOutput;
  sys::Handle childError;
  bool ownConsole;
  bool window;
  std::set<sys::Handle> inherited;  // every inheritable open handle
  std::size_t call;                 // index in Calls()
};

struct Call {
  Op op;
  bool refused;
};

/// Thrown by ExitProcess so that a test can run the whole driver.
struct Exit {
  std::uint32_t code;
};

/// Starts a new simulated process: no handles but the standard ones, no
/// programs, a fresh call record. The standard handles are inheritable, as
/// a caller that redirects them makes them; standard error is a handle of
/// its own, or the standard output's very handle with `errorIsOutput`.
void Reset(Output output = Output::Console, bool errorIsOutput = false);

void SetCommandLine(const std::string& line);
void SetModuleFileName(const std::string& name);
/// 0 for a single-byte code page, 932 for one with double-byte characters.
void SetCodePage(int codePage);
/// Paths separated by '/' only, as on POSIX, instead of '\' and ':'.
void SetPosixPaths(bool posix);
/// The runner's console (Console::Readable after Reset). As on Windows, a
/// child started detached has no console; one started by a runner without
/// a console, or with a console or no window of its own asked for, gets a
/// new console, with a window unless asked for none; any other shares the
/// runner's. Its standard handles are those the start-up record names
/// when it names them; otherwise none for a detached child, the new
/// console's for one with a console of its own, and the runner's standard
/// handles of the moment for one that shares the runner's.
void SetConsole(Console console);

/// A program that can be started; `error` other than 0 makes its start
/// fail with that code (a file that is no valid program, say).
void AddProgram(const std::string& path, sys::ErrorCode error = 0);

/// Makes the `nth` call (from 1) of `op` fail with `error`.
void Refuse(Op op, std::size_t nth, sys::ErrorCode error);

/// Makes every WriteFile from the `nth` on report success with nothing
/// written, as a device that takes no data may. A caller that keeps
/// writing is stopped after a thousand such writes (fake::Looping).
void WriteNothingFrom(std::size_t nth);

/// Thrown when the runner keeps writing to an output that takes nothing.
struct Looping {};

/// Runs the runner's driver on the command line set; returns its exit code.
std::uint32_t RunDriver();

/// Everything written to the runner's own standard output.
const std::string& OutputText();
/// The size of each write handed to the runner's standard output.
const std::vector<std::uint32_t>& OutputWrites();
/// Everything written into pipes (by anyone in this process).
std::string PipeText();

const std::vector<Call>& Calls();
const std::vector<Launch>& Launches();
/// Handles passed to WaitForSingleObject, in order.
const std::vector<sys::Handle>& Waits();
/// Handles closed, in order, with the call index of each close.
const std::vector<std::pair<sys::Handle, std::size_t>>& Closed();

/// The handles of the two pipes, in the order they were created.
std::vector<sys::Handle> PipeEnds();
/// The copies DuplicateHandle made.
const std::vector<sys::Handle>& Duplicates();
bool IsOpen(sys::Handle handle);
sys::Handle StdSlot(std::uint32_t which);
/// The runner's standard handles at the start of the run.
sys::Handle InitialInput();
sys::Handle InitialOutput();
sys::Handle InitialError();

/// The text FormatMessageA gives for `code` here, as the runner writes it.
std::string SystemText(sys::ErrorCode code);

}  // namespace fake
