// Starts the real mirb-judge as a judge's operator would, in a caller's
// setting of the test's choosing, and ends whatever of the run is left
// once the test has looked at it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jharness {

/// What mirb-judge's standard output is.
enum class Output {
  File,    // a file, read back afterwards
  Broken,  // refuses every write (/dev/full; a pipe without a reader)
};

struct Launch {
  std::vector<std::string> arguments;  // after the program's own name
  std::string program;                 // full path; empty: mirb-judge
  std::string startedAs;  // its argv[0] (POSIX); empty: the program's path
  std::string folder;     // its working folder; empty: the test's own
  std::map<std::string, std::string> environment;  // set for it alone
  Output output = Output::File;
  // Windows: started without a console, as a service or a judge daemon
  // may start it.
  bool detached = false;
  // Windows: a file the caller opens for reading and leaves inheritable,
  // as a careless caller may; its handle's value goes in JC_HANDLE.
  std::string leakedFile;
  // POSIX: the caller's setting that mirb-judge inherits.
  std::vector<int> ignoredSignals;
  bool allBlocked = false;
  // POSIX: mirb-judge starts with its standard error closed.
  bool errorClosed = false;
  // Polled while it runs; the first time it says yes, `signal` is sent to
  // mirb-judge alone (POSIX), or mirb-judge alone is ended (Windows, where
  // `signal` is not looked at).
  std::function<bool()> when;
  int signal = 0;
  // POSIX: a file mirb-judge finds open for reading on `extraFd`, as a
  // careless caller may leave one.
  std::string extraFile;
  int extraFd = -1;
  // POSIX: mirb-judge's standard error is a terminal, the controlling one
  // of a session of its own, as when an operator starts it by hand.
  bool terminal = false;
  int timeLimitSeconds = 60;
  // Called once mirb-judge has ended or been killed, before anything of
  // the run is ended by the harness.
  std::function<void()> examine;
};

struct Result {
  bool ended = false;      // false: killed by the harness at its time limit
  int exitCode = -1;       // when it exited
  int signal = 0;          // the signal that ended it (POSIX)
  bool signalled = false;  // `when` said yes and the signal went out
  std::string out;
  std::string err;
  // With `terminal`: what arrived as the terminal's input, which the
  // operator's shell would have read.
  std::string typedIntoTerminal;
  double seconds = 0;
  // What of the run still ran, or was left, right after mirb-judge ended
  // (before the harness ended it): process ids with their program paths;
  // POSIX only.
  std::vector<std::string> leftover;
  // Control groups mirb-judge made and left (POSIX).
  std::vector<std::string> groupsLeft;
  // Entries mirb-judge left in its temporary folder.
  std::vector<std::string> temporaryLeft;
  // The peak resident memory of mirb-judge itself, or of the largest of
  // what it waited for, in KiB (POSIX; -1 elsewhere).
  long long peakKiB = -1;
};

Result Run(const Launch& launch);

/// mirb-judge's full path, beside the test.
std::string JudgePath();

/// Whether a terminal can be made here for `Launch::terminal` (POSIX, with
/// the system's pseudo-terminals mounted).
bool TerminalsAvailable();

/// Whether this machine gives mirb-judge control groups it can write
/// (POSIX: a version 2 hierarchy where a group can be made).
bool GroupsWritable();

/// The processes of the run under way (from `when` or `examine`) that run
/// `program` (a full path), or all of them with an empty `program`: their
/// ids. POSIX only; empty elsewhere.
std::vector<unsigned long> ProcessesOfRun(const std::string& program);

/// What mirb-judge left of the run under way (from `examine`), looked at
/// now: entries of its temporary folder, and (POSIX) its control groups.
std::vector<std::string> LeftOfRun();

/// Windows: the temporary folder of the run under way.
std::string RunTemporaryFolder();

/// The names in a folder, but "." and "..".
std::vector<std::string> EntriesOf(const std::string& folder);

/// The program file of the process with `id`, or "?" (POSIX).
std::string ProgramOf(unsigned long id);

/// Every control group named as mirb-judge names its groups beside the
/// test's own, whichever process made it (POSIX).
std::vector<std::string> JudgeGroups();

/// Makes `launch` start mirb-judge in a mount namespace of its own where
/// every version 2 control group hierarchy is read-only, as on a machine
/// where it may not make groups: the same process becomes mirb-judge. Says
/// why not where this cannot be done.
std::string WithoutGroups(Launch* launch);

/// Makes a folder (and its parents), empty.
void MakeEmptyFolder(const std::string& path);

/// Whether a file or folder is there.
bool Exists(const std::string& path);

#ifdef _WIN32
/// Whether the system says it is at least that version of Windows (without
/// a manifest, Windows 8.1 and later say 6.2).
bool SystemAtLeast(unsigned major, unsigned minor);
#endif

}  // namespace jharness
