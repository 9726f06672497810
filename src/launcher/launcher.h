// Starts one child program with two given pipe ends as its standard input
// and output. The ends reach the child through the runner's own standard
// handles, which are put back once the child exists, and are named in its
// start-up record too.
#pragma once

#include <cstddef>

#include "system/system.h"

namespace mirb {

/// Starts the program at `programPath` with `childInput` and `childOutput`
/// as its standard handles and returns its process handle, null when it was
/// not started. With `brokenPipeFails`, the child's writes to a pipe whose
/// reader has gone fail instead of ending it, on every system. Every refused
/// step is reported and the launch goes on.
sys::Handle StartChild(const char* programPath, sys::Handle childInput,
                       sys::Handle childOutput, bool brokenPipeFails);

/// Closes the copies of pipe ends that the launches made for their check.
/// Until then they keep the pipes open in the runner.
void CloseChildCopies();

/// The position of the next whole character of `text` in the system's
/// code page, never past its terminating zero.
const char* NextCharacter(const char* text);

/// The last directory or volume separator of `path`, stepped by whole
/// characters so that the second byte of a double-byte character never
/// counts; null when there is none. `*before` is set to the start of the
/// character before it, or null when it is the first.
const char* FindLastSeparator(const char* path, const char** before);

/// The working directory for a child at `path`: the text before its last
/// directory separator, or up to and including the last separator when
/// that is a volume separator, the first character, or follows another
/// separator (so "C:\sol.exe" gives "C:\"). Returns the length of that
/// text, 0 when the path has no separator.
std::size_t CutWorkingDirectory(const char* path);

}  // namespace mirb
