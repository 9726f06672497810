// The console output: every message line goes to the standard output the
// runner started with, in pieces of at most 128 bytes, handed over when the
// line ends and checked, so that a failing output ends the run with exit
// code 1 instead of losing reports; and the system's own text for the last
// error, written as the system gives it.
#include "console/console.h"

#include <cstdlib>
#include <cstring>

#include "system/system.h"

namespace mirb {

namespace {

constexpr std::size_t kPieceSize = 128;

sys::Handle Output;
bool OutputChecked;
char Buffer[kPieceSize];
std::size_t Filled;

// Reports a console output that refused data, on that same output: there is
// nowhere else the runner speaks. A failure of this write is ignored.
[[noreturn]] void FailOutput(sys::ErrorCode code) {
  static const char kPrefix[] = "Cannot write console output, error ";
  char line[sizeof kPrefix + 12];
  std::memcpy(line, kPrefix, sizeof kPrefix - 1);
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code != 0);
  std::size_t size = sizeof kPrefix - 1;
  while (count != 0) line[size++] = digits[--count];
  line[size++] = '\r';
  line[size++] = '\n';
  std::uint32_t written = 0;
  sys::WriteFile(Output, line, static_cast<std::uint32_t>(size), &written);
  sys::ExitProcess(1);
}

void HandOver() {
  std::size_t done = 0;
  while (done < Filled) {
    std::uint32_t written = 0;
    if (!sys::WriteFile(Output, Buffer + done,
                        static_cast<std::uint32_t>(Filled - done), &written) ||
        written == 0) {
      FailOutput(sys::GetLastError());
    }
    done += written;
  }
  Filled = 0;
}

void Put(const char* data, std::size_t size) {
  while (size != 0) {
    std::size_t take = kPieceSize - Filled;
    if (take > size) take = size;
    std::memcpy(Buffer + Filled, data, take);
    Filled += take;
    data += take;
    size -= take;
    if (Filled == kPieceSize) HandOver();
  }
}

// The first line finds out whether the output can take text at all: a null
// or invalid handle, whose type the system cannot tell, cannot.
void CheckOutput() {
  if (OutputChecked) return;
  if (sys::GetFileType(Output) == sys::kFileTypeUnknown) {
    FailOutput(sys::GetLastError());
  }
  OutputChecked = true;
}

void WriteLine(const char* head, std::size_t headSize, const char* middle,
               std::size_t middleSize, const char* tail, std::size_t tailSize) {
  // Callers report the last error after their own line, so the line must
  // not disturb it.
  sys::ErrorCode saved = sys::GetLastError();
  CheckOutput();
  Put(head, headSize);
  Put(middle, middleSize);
  Put(tail, tailSize);
  Put("\r\n", 2);
  HandOver();
  sys::SetLastError(saved);
}

}  // namespace

void BindConsoleOutput() {
  Output = sys::GetStdHandle(sys::kStdOutput);
  OutputChecked = false;
  Filled = 0;
}

void WriteMessageLine(const char* text) {
  WriteLine(text, std::strlen(text), nullptr, 0, nullptr, 0);
}

void WriteMessageLineWith(const char* format, const char* argument) {
  const char* mark = std::strstr(format, "%s");
  if (mark == nullptr) {
    WriteMessageLine(format);
    return;
  }
  WriteLine(format, static_cast<std::size_t>(mark - format), argument,
            std::strlen(argument), mark + 2, std::strlen(mark + 2));
}

void ReportLastError() {
  sys::ErrorCode code = sys::GetLastError();
  char* text = nullptr;
  // Inserts are ignored: a text with one, such as that for a file that is
  // no valid program, is otherwise not given at all.
  std::uint32_t size = sys::FormatMessageA(sys::kFormatMessageAllocateBuffer |
                                               sys::kFormatMessageFromSystem |
                                               sys::kFormatMessageIgnoreInserts,
                                           code, sys::kLangUserDefault, &text);
  if (size != 0 && text != nullptr) {
    WriteLine(text, size, nullptr, 0, nullptr, 0);
  } else {
    WriteMessageLine("Cannot get error");
  }
  if (text != nullptr) sys::LocalFree(text);
}

char* AllocateText(std::size_t size) {
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) {
    WriteMessageLine("Cannot allocate memory");
    sys::ExitProcess(1);
  }
  return text;
}

}  // namespace mirb
