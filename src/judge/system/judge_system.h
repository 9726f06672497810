// The one seam between mirb-judge and the operating system.
//
// mirb-judge's logic (its options, the verdict, its files, the order of a
// run) lives in src/judge and reaches the system only through these calls.
// One implementation per platform is linked in: jobs on Windows; control
// groups where they can be written, and otherwise resource limits and
// wait4, on Linux. None of it is part of the runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jsys {

/// How far the contestant is kept from the rest of the run: as far as the
/// system allows, all of it or refuse to run, or not at all.
enum class Isolation { Auto, Full, None };

/// How one side of a run is to be started, limited and measured.
struct SideSetup {
  std::string program;                 // full path
  std::vector<std::string> arguments;  // after the program's own name
  std::string directory;               // where the program runs
  std::int64_t cpuLimitMs = 0;         // user + system time; 0: none
  std::int64_t memoryLimitKiB = 0;     // peak memory; 0: none
  std::string errorFile;               // its standard error; empty: inherited
  std::vector<int> ignoredSignals;     // the caller's, to be ignored again
  std::string group;                   // a control group made for it, if any
  // The contestant's side only: how it is kept apart and what it may use.
  Isolation isolation = Isolation::None;
  std::int64_t fileLimitKiB = 0;  // any file it writes; 0: none
  std::int64_t processLimit = 0;  // processes and threads; 0: none
  std::int64_t userId = -1;       // as root: its user and group
  std::int64_t groupId = -1;
};

/// How one end of a program came about.
enum class End {
  None,       // it was never started
  Exit,       // it ended by itself with `code`
  Signal,     // a signal ended it (POSIX), `code` is the signal
  Exception,  // an exception ended it (Windows), `code` is its status
};

/// The exit code of a program that mirb-judge ended on Windows (the code
/// given to TerminateJobObject and TerminateProcess): one that no ordinary
/// program ends with, so that its own exit(1) is not taken for it.
constexpr std::int64_t kEndedExitCode = 0x4D4A4B31;

/// What was measured of one side.
struct SideReport {
  bool started = false;
  std::string startError;  // the system's text, when it was not started
  End end = End::None;
  std::int64_t code = 0;
  std::int64_t cpuMs = 0;
  std::int64_t memoryKiB = 0;
  std::int64_t endedAtUs = 0;    // on MonotonicUs's clock
  bool cpuLimitHit = false;      // ended by mirb-judge at its time limit
  bool memoryLimitHit = false;   // ended, or refused memory, at its limit
  bool endedByRun = false;       // ended by mirb-judge as the run was stopped
  bool processLimitHit = false;  // ended for starting more than it may
  std::string isolation;         // what kept it apart, in words; empty: none
};

/// One test as mirb-judge asks for it.
struct TestPlan {
  SideSetup contestant;
  SideSetup jury;
  std::int64_t wallLimitMs = 0;
};

/// How the run as a whole ended.
struct RunOutcome {
  bool started = false;
  std::string startError;
  bool wallLimitHit = false;
  int interruptedBy = 0;  // a signal that asked mirb-judge to stop, or 0
  std::int64_t startedAtMs = 0;
  std::int64_t wallMs = 0;
  std::int64_t stoppedAtUs = 0;  // when the run was stopped, or 0
};

/// How much of the end of the jury's standard error a run keeps.
constexpr std::size_t kErrorTailBytes = 64 * 1024;

/// What one test gave: how the run ended and what each side did.
struct TestOutcome {
  RunOutcome run;  // started false: mirb-judge's own failure
  bool contestantReported = false;
  bool juryReported = false;
  SideReport contestant;
  SideReport jury;
  // The end of the jury's standard error: its last kJuryErrorTailBytes
  // (judge/record.h) at most, whatever it wrote, read at constant memory.
  std::string juryError;
  std::string isolation;  // what kept the contestant apart, in words
};

/// A clock that reads the same in every process of the machine.
std::int64_t MonotonicMs();

/// The same clock in microseconds: which side ended first is told apart by
/// it. On Linux a guard reads it as its program's end begins, before the
/// program's files close, so a side that ends because the other ended
/// always reads a later time; on Windows when the end is seen.
std::int64_t MonotonicUs();

/// The full path of mirb-judge's own executable; empty, with `error`, when
/// the system does not tell it.
std::string OwnPath(std::string* error);

/// Keeps the program's arguments, as main was given them, for OwnPath
/// (which falls back on the name it was started by where /proc is
/// missing).
void SaveArguments(int argc, char** argv);

std::string CurrentFolder();

/// This process's id.
std::int64_t ProcessId();

/// `path` made absolute against the current folder; unchanged when it is
/// already absolute.
std::string AbsolutePath(const std::string& path);

/// The separator of the platform's paths ('/' or '\').
char PathSeparator();

bool IsFile(const std::string& path);

/// The environment variable `name`; empty when unset.
std::string Variable(const char* name);

/// Windows: makes a folder only this user may enter, for the files of one
/// run (the isolated contestant's own folder).
bool MakeRunFolder(std::string* folder, std::string* error);

/// Windows: removes the run's folder and what it holds.
void RemoveRunFolder(const std::string& folder);

/// Makes what mirb-judge needs before anything is started: its own signal
/// handling, the error mode children inherit, the caller's ignored signals
/// (returned, for the programs to ignore again).
std::vector<int> PrepareJudge();

/// Control groups for the two sides, where the system has them and they can
/// be written; empty strings where not. Linux.
void MakeGroups(std::string* contestant, std::string* jury);

/// Starts both sides of `plan` itself, each straight into its group (and the
/// contestant into its sandbox), joined by two pipes, and follows them to
/// the end: limits, figures, and nothing of the run left.
TestOutcome RunSides(const TestPlan& plan);

/// Removes the groups that MakeGroups made. Linux.
void RemoveGroups(const std::vector<std::string>& groups);

/// What of the contestant's isolation this system cannot give, as one
/// phrase naming each missing part; empty when it can give all of it.
/// mirb-judge refuses to run with Isolation::Full when it is not empty,
/// before anything is started.
std::string IsolationMissing(const SideSetup& setup);

/// Ends mirb-judge the way `signal` ends a program, as its caller asked.
[[noreturn]] void EndBySignal(int signal);

/// The system's text for its last error (errno / GetLastError).
std::string LastErrorText();

/// Writes all of `text` to standard output; false when it fails.
bool WriteOutput(const std::string& text);

/// Writes one line to standard error, ignoring failures.
void WriteError(const std::string& line);

}  // namespace jsys
