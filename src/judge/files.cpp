#include "judge/files.h"

#include <cstdio>

namespace judge {

bool ReadFile(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  text->clear();
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text->append(buffer, count);
  }
  bool read = std::ferror(file) == 0;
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
  if (!WriteWhole(part, text)) return false;
  std::remove(path.c_str());
  return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace judge
