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

/// What a path names, as far as starting it goes.
enum class FileKind { Nothing, File, Folder, Other };

struct FileFacts {
  FileKind kind;    // through symbolic links
  bool executable;  // the caller may execute it (a folder's search right)
};

/// The questions the search asks the file system.
struct FileSystem {
  /// What is at `path`.
  FileFacts (*examine)(const char* path);
  /// The whole name of `path`, symbolic links resolved, in memory of its
  /// own (malloc); null when it cannot be had.
  char* (*wholeName)(const char* path);
};

/// The file a shell starts for the command `name`: a name with a '/' is
/// taken as it stands; any other is looked for in each folder of
/// `searchPath` in turn (':' between folders, an empty folder meaning the
/// current one). Only a file that may be executed counts: a folder of that
/// name, a device, or a file without execute permission is passed over, as
/// the shell passes over what it cannot start. Returns the whole name of
/// the first that counts, null when none does.
char* FindProgram(const char* name, const char* searchPath,
                  const FileSystem& files);

}  // namespace sys
