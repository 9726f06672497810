#include "judge/files.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace judge {

namespace {

// Offsets past 2 GiB: a jury may write that much.
bool SeekTo(std::FILE* file, long long offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

long long Position(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<long long>(ftello(file));
#endif
}

// Puts `from` in the place of `to`, replacing what is there in one step.
bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool ReadRest(std::FILE* file, std::size_t most, std::string* text) {
  text->clear();
  char buffer[4096];
  while (text->size() < most) {
    std::size_t want = most - text->size();
    if (want > sizeof buffer) want = sizeof buffer;
    std::size_t count = std::fread(buffer, 1, want, file);
    if (count == 0) break;
    text->append(buffer, count);
  }
  return std::ferror(file) == 0;
}

}  // namespace

bool ReadFile(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool read = ReadRest(file, static_cast<std::size_t>(-1), text);
  std::fclose(file);
  return read;
}

bool ReadTail(const std::string& path, std::size_t most, std::string* text) {
  text->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool read = SeekTo(file, 0, SEEK_END);
  long long size = read ? Position(file) : -1;
  read = size >= 0;
  long long start = size > static_cast<long long>(most)
                        ? size - static_cast<long long>(most)
                        : 0;
  read = read && SeekTo(file, start, SEEK_SET) && ReadRest(file, most, text);
  std::fclose(file);
  return read;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::string part = path + ".part";
  if (WriteWhole(part, text) && Replace(part, path)) return true;
  std::remove(part.c_str());
  return false;
}

}  // namespace judge
