// Fuzzes the command-line splitting and the two directory cuts with
// arbitrary bytes, under a single-byte and a double-byte code page, and
// checks properties of what they give, not only that nothing breaks.
//
// The first byte chooses the setting (bit 0: code page 932, bit 1: '/' as
// the only separator); the rest, up to its first zero, is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_system.h"
#include "launcher/launcher.h"

namespace {

void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// Every position at which a character starts, and the end.
std::set<std::size_t> CharacterStarts(const std::string& text) {
  std::set<std::size_t> starts;
  const char* at = text.c_str();
  while (*at != 0) {
    starts.insert(static_cast<std::size_t>(at - text.c_str()));
    at = mirb::NextCharacter(at);
  }
  starts.insert(static_cast<std::size_t>(at - text.c_str()));
  return starts;
}

void CheckCut(const std::string& text, std::size_t length,
              const std::set<std::size_t>& starts) {
  Require(length <= text.size(), "a cut is a prefix of its input");
  Require(starts.count(length) != 0,
          "a cut never ends inside a double-byte character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  fake::Reset();
  fake::SetCodePage((data[0] & 1) != 0 ? 932 : 0);
  fake::SetPosixPaths((data[0] & 2) != 0);
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  line = line.substr(0, line.find('\0'));

  std::vector<char> item(line.size() + 1);
  std::vector<std::string> items;
  const char* at = line.c_str();
  const char* end = at + line.size();
  for (;;) {
    const char* next = mirb::ReadItem(at, item.data());
    Require(next >= at && next <= end,
            "the scan moves forward within the line");
    at = next;
    if (item[0] == 0) break;
    items.emplace_back(item.data());
    Require(items.back().find('"') == std::string::npos,
            "no item holds a double-quote character");
    Require(items.size() <= line.size(), "every item takes some of the line");
  }
  Require(*at == 0, "an empty item is the end of the line");

  // The items' bytes, one after the other, are bytes of the line in order.
  std::size_t position = 0;
  for (const std::string& text : items) {
    for (char byte : text) {
      position = line.find(byte, position);
      Require(position != std::string::npos,
              "items come from the line, in order");
      ++position;
    }
  }

  // The driver counts the same items: exactly two parameters, or the usage.
  fake::SetCommandLine(line);
  fake::RunDriver();
  bool usage = fake::OutputText() ==
               " Invalid parameters\r\nUsage  MIRB contestant.exe jury.exe\r\n";
  Require(usage == (items.size() != 3), "the count is the number of items");

  std::set<std::size_t> starts = CharacterStarts(line);
  std::size_t runner = mirb::CutRunnerDirectory(line.c_str());
  CheckCut(line, runner, starts);
  if (runner != 0) {
    char last = line[runner - 1];
    Require(sys::IsDirectorySeparator(last) || sys::IsVolumeSeparator(last),
            "the runner's directory ends with its separator");
  }
  CheckCut(line, mirb::CutWorkingDirectory(line.c_str()), starts);
  return 0;
}
