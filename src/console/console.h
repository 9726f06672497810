// The runner's console output: its message lines and the system's text for
// a refused call. Every line is handed to the system as soon as it ends, so
// a runner killed at a time limit loses no report.
#pragma once

#include <cstddef>

namespace mirb {

/// Binds the console output to the standard output the runner has now.
/// Called once at the start of a run, before any launch moves the standard
/// handles, so that no message line can land in a child's pipe.
void BindConsoleOutput();

/// Writes `text` and CR LF to the console output in pieces of at most 128
/// bytes. A refused write ends the runner with exit code 1 after a report.
/// Leaves the system's last-error code as it found it.
void WriteMessageLine(const char* text);

/// The same for a line composed from `format` with its one "%s" replaced
/// by `argument`.
void WriteMessageLineWith(const char* format, const char* argument);

/// Writes the system's text for the current last-error code as one line,
/// or "Cannot get error" when the system has no text for it.
void ReportLastError();

/// Memory for `size` bytes of text. The runner cannot go on without it, so
/// a refusal ends the run with exit code 1 after a line saying so.
char* AllocateText(std::size_t size);

}  // namespace mirb
