/*
 * Builds the result text from a run's facts and its verdict. ResultText collects key and value
 * pairs in order, then writes them out, passing each value through PrintableLine so that an entry
 * stays on one line. LastLine stands apart and picks one line out of a longer text.
 */
#include "judge/record.h"

#include <cstdlib>

#include "judge/options.h"

namespace judge {

// Searches backwards, so only the end of a long text is looked at. For "wrong\r\n\n" it skips two
// empty lines, then trims the '\r' and returns "wrong"; leading blanks stay.
std::string LastLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, end - start);
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
    end = start == 0 ? 0 : start - 1;
  }
  return std::string();
}

std::string PrintableLine(const std::string& value) {
  // A terminal or a script must see one line of text: no NUL to cut it, no
  // escape sequence, no vertical tab or form feed to start another.
  std::string line = value;
  for (char& c : line) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below, turning
    // UTF-8 letters into blanks.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return line;
}

std::string ResultText(const RunFacts& facts, const Verdict& verdict,
                       std::int64_t wallMs) {
  const jsys::SideReport& contestant = facts.contestant.report;
  const jsys::SideReport& jury = facts.jury.report;
  Record record = {{"verdict", verdict.name}};
  // The score line exists only for PTS, so the position of later lines varies.
  if (verdict.name == "PTS") record.emplace_back("score", verdict.score);
  record.emplace_back("message", verdict.message);
  record.emplace_back("contestant-exit", ExitText(contestant));
  record.emplace_back("contestant-time", std::to_string(contestant.cpuMs));
  record.emplace_back("contestant-memory",
                      std::to_string(contestant.memoryKiB));
  record.emplace_back("jury-exit", ExitText(jury));
  record.emplace_back("jury-time", std::to_string(jury.cpuMs));
  record.emplace_back("jury-memory", std::to_string(jury.memoryKiB));
  record.emplace_back("first", ContestantFirst(facts) ? "contestant" : "jury");
  record.emplace_back("wall", std::to_string(wallMs));
  record.emplace_back("isolation", facts.isolation);
  std::string text;
  for (const auto& entry : record) {
    text += entry.first + ": " + PrintableLine(entry.second) + "\n";
  }
  return text;
}

}  // namespace judge
