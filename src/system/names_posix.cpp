#include "system/names_posix.h"

#include <cstdlib>
#include <cstring>

namespace sys {

namespace {

// Stands for a runner's name that holds nothing an item can keep: an empty
// quoted pair would be skipped, and the first parameter taken as the name.
const char kNoName[] = "mirb";

bool HoldsItemText(const char* text) {
  for (; *text != 0; ++text) {
    if (*text != '"') return true;
  }
  return false;
}

// Appends `text` to `line` as one item: quoted, so that blanks stay inside
// it, and without any double-quote character, which no item can hold.
char* AppendItem(char* line, const char* text) {
  *line++ = '"';
  for (; *text != 0; ++text) {
    if (*text != '"') *line++ = *text;
  }
  *line++ = '"';
  return line;
}

// The whole name of `path` when it is a program that may be started.
char* Startable(const char* path, const FileSystem& files) {
  FileFacts facts = files.examine(path);
  if (facts.kind != FileKind::File || !facts.executable) return nullptr;
  return files.wholeName(path);
}

}  // namespace

char* ComposeCommandLine(int argc, const char* const* argv) {
  std::size_t room = sizeof kNoName + 3;
  for (int i = 0; i < argc; ++i) room += std::strlen(argv[i]) + 3;
  char* line = static_cast<char*>(std::malloc(room));
  if (line == nullptr) return nullptr;
  char* at = line;
  for (int i = 0; i < argc; ++i) {
    if (i != 0) *at++ = ' ';
    at = AppendItem(at, i == 0 && !HoldsItemText(argv[0]) ? kNoName : argv[i]);
  }
  *at = 0;
  return line;
}

char* FindProgram(const char* name, const char* searchPath,
                  const FileSystem& files) {
  if (*name == 0) return nullptr;
  if (std::strchr(name, '/') != nullptr) return Startable(name, files);
  if (searchPath == nullptr) return nullptr;
  std::size_t nameLength = std::strlen(name);
  for (const char* folder = searchPath;;) {
    const char* end = std::strchr(folder, ':');
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - folder)
                                        : std::strlen(folder);
    // An empty folder is the current one, as for the shell.
    char* path = static_cast<char*>(std::malloc(length + nameLength + 3));
    if (path == nullptr) return nullptr;
    std::size_t at = 0;
    if (length == 0) {
      path[at++] = '.';
    } else {
      // The rest of the path, and its zero, follows below.
      // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
      std::memcpy(path, folder, length);
      at = length;
    }
    path[at++] = '/';
    std::memcpy(path + at, name, nameLength + 1);
    char* found = Startable(path, files);
    std::free(path);
    if (found != nullptr) return found;
    if (end == nullptr) return nullptr;
    folder = end + 1;
  }
}

}  // namespace sys
