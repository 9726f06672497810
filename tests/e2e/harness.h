// Starts the real runner, built next to this test, with standard handles
// of the test's choosing, and collects what it leaves behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace harness {

/// What the runner's standard output is.
enum class Output {
  File,        // a file, read back afterwards
  Null,        // no standard output at all
  Pipe,        // a pipe, read while the runner runs
  ClosedPipe,  // a pipe whose reader is gone: every write is refused
};

struct Outcome {
  bool ended;  // false: killed at the time limit
  int exitCode;
  std::string out;    // the runner's standard output
  std::string err;    // the runner's standard error, shared with its children
  double seconds;     // wall time from start to end
  double cpuSeconds;  // processor time of the started program itself
  long peakKiB;       // its peak memory, 0 where unknown
  int retries;        // runs made again after the system failed them
};

/// Runs the runner with `parameters`, each passed as one item.
Outcome Run(const std::vector<std::string>& parameters, Output output,
            int timeLimitSeconds = 60);

/// The same for any program, given by its full path. With
/// `killAfterMilliseconds`, the program alone is killed then, as a judge
/// does at its time limit, and what it and its children left is read
/// `lingerMilliseconds` later; anything still running is ended after that.
Outcome RunProgram(const std::string& program,
                   const std::vector<std::string>& parameters, Output output,
                   int timeLimitSeconds, int killAfterMilliseconds = 0,
                   int lingerMilliseconds = 0);

/// What a caller sees that reads the runner's output through a pipe until
/// its end, as a judge that collects the runner's report does.
struct EndOfOutput {
  bool endOfFile;      // seen within the time limit
  double runnerGone;   // seconds from the start to the runner's end or kill
  double endOfFileAt;  // seconds from the start to the end of file
  std::string out;     // what came through the pipe
};

/// Starts the runner with `parameters`, its standard input and output pipes
/// (inheritable, as a caller that redirects them makes them) and its
/// standard error a file, or the very handle of its output with
/// `errorIsOutput`. Kills the runner alone after `killAfterMilliseconds`
/// (0: never), reads its output until the end, and then ends whatever of
/// the run is left.
EndOfOutput ReadToEndOfOutput(const std::vector<std::string>& parameters,
                              bool errorIsOutput, int killAfterMilliseconds,
                              int timeLimitSeconds);

#ifndef _WIN32
/// The same as Run, with `name` as the name the runner is started by
/// (its argv[0]) instead of its path.
Outcome RunNamed(const std::string& name,
                 const std::vector<std::string>& parameters, Output output,
                 int timeLimitSeconds);

/// The same as Run, with the runner's standard error closed, as
/// `mirb contestant jury 2>&-` starts it. Its standard output is a file.
Outcome RunWithoutStandardError(const std::vector<std::string>& parameters,
                                int timeLimitSeconds);

/// The same as Run, with the runner held still (traced) from the moment
/// each child's program has started until that child has ended, as a busy
/// system may hold it: whatever the runner does to a child only after its
/// start then comes too late for all of the child's life. Its standard
/// output is a file.
Outcome RunHeldAfterEachStart(const std::vector<std::string>& parameters,
                              int timeLimitSeconds);
#endif
#ifdef _WIN32
/// How a caller on Windows starts a program: the creation flags it adds
/// (DETACHED_PROCESS or CREATE_NO_WINDOW, say; 0 for none), and whether
/// its start-up record names the harness's standard handles
/// (STARTF_USESTDHANDLES). Without them the program has what the system
/// gives it for those flags.
struct Caller {
  unsigned long creationFlags;
  bool namesHandles;
};

/// The same as RunProgram, with the program started as `caller` starts it
/// and its standard output a file.
Outcome RunAsCaller(const std::string& program,
                    const std::vector<std::string>& parameters,
                    const Caller& caller, int timeLimitSeconds);
#endif
/// The same, calling `examine` once the program has ended, or has been
/// interrupted `interruptAfterMilliseconds` after its start (0: never), and
/// before the harness ends what is left of its run: what outlived the
/// program is still there to be seen. Interrupting asks the program to end
/// where the system has a way to ask (SIGTERM), and ends it where it has
/// none (Windows).
Outcome RunAndExamine(const std::string& program,
                      const std::vector<std::string>& parameters, Output output,
                      int timeLimitSeconds,
                      const std::function<void()>& examine,
                      int interruptAfterMilliseconds = 0);

/// Whether the process with `id` still runs the program at `path`. One that
/// has ended but waits for its parent does not, and neither does another
/// program that has been given the same id since.
bool ProgramRuns(unsigned long id, const std::string& path);

/// Processes still running whose program lies in the folder of the runner.
int LeftoverProcesses();

/// Waits, as children outlive a killed runner.
void Pause(int milliseconds);

/// The folder of the runner and the test programs, with its separator.
std::string ProgramFolder();

/// The suffix of a program's file name on this system (".exe" or "").
std::string ProgramSuffix();

/// Whether this Windows program runs under Wine, which differs from Windows
/// in a few measured ways; false on Windows itself and on other systems.
bool UnderWine();

/// What the runner writes for a refused call with `code`: the system's own
/// text, as the system of this machine gives it, then a line end.
std::string SystemReport(unsigned code);

/// The code the system gives for a program file that does not exist, for
/// one that is no valid program, and for one that may not be run.
unsigned MissingProgramCode();
unsigned InvalidProgramCode();

/// Writes `text` into the file at `path`, made executable where that is a
/// permission of its own.
void WriteTextFile(const std::string& path, const std::string& text,
                   bool executable);

/// The whole content of the file at `path`; empty when there is none.
std::string ReadTextFile(const std::string& path);

void SetVariable(const std::string& name, const std::string& value);

}  // namespace harness
