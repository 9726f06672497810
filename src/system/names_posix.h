// What the POSIX layer makes of the names it was started with: the command
// line the runner reads, and the runner's own file name when the system
// does not tell it. Plain text work with no system call of its own, so that
// the tests can run it against a simulated file system.
#pragma once

#include <cstddef>

namespace sys {

/// The command line for `argc` arguments: each argument one item, quoted
/// so that blanks stay inside it, without the double-quote characters that
/// no item can hold. The runner's name (the first) is always exactly one
/// item, even when it is empty or only quotes; an empty later argument is
/// no item. Null when there is no memory.
char* ComposeCommandLine(int argc, const char* const* argv);

/// Tells whether `path` names a file that can be run, and if so returns its
/// whole name in memory of its own (malloc); null otherwise.
using ResolveProgram = char* (*)(const char* path);

/// The file a shell starts for the command `name`: a name with a '/' is
/// taken as it stands; any other is looked for in each folder of
/// `searchPath` in turn (':' between folders, an empty folder meaning the
/// current one). Returns what `resolve` gives for the first that can be
/// run, null when none can.
char* FindProgram(const char* name, const char* searchPath,
                  ResolveProgram resolve);

}  // namespace sys
