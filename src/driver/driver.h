// The runner's entry routine and the whole of its control flow: check the
// command line, join two children with two crossed pipes, start them, wait
// for both.
#pragma once

#include <cstddef>

namespace mirb {

/// Runs the runner and ends the process with its exit code.
[[noreturn]] void RunMirb();

/// Reads the command-line item that starts at or after `at` into `item`,
/// which has room for the rest of the line and its terminating zero, and
/// returns where the scan stopped. An empty item is the end of the line.
const char* ReadItem(const char* at, char* item);

/// The length of the directory part of the runner's own file name, up to
/// and including its last separator; 0 when it has none.
std::size_t CutRunnerDirectory(const char* fileName);

}  // namespace mirb
