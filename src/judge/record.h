// The files of one run, and the result: lines of `key: value`.
//
// In the run's own files a value is kept to one line: a backslash, a line
// feed and a carriage return in it are written as \\, \n and \r. The
// result is for people and scripts, and gives each value as it stands but
// for control bytes, which become blanks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "judge/system/judge_system.h"
#include "judge/verdict.h"

namespace judge {

/// How much of the end of the jury's standard error (or of its feedback
/// file) is kept for the message: a jury may write any amount, and only
/// its last line is wanted.
constexpr std::size_t kJuryErrorTailBytes = jsys::kErrorTailBytes;

using Record = std::vector<std::pair<std::string, std::string>>;

std::string WriteRecord(const Record& record);

/// Reads what WriteRecord wrote; false for a line without ": ".
bool ReadRecord(const std::string& text, Record* record);

std::string SetupText(const jsys::SideSetup& setup);
bool ReadSetup(const std::string& text, jsys::SideSetup* setup);

std::string ReportText(const jsys::SideReport& report);
bool ReadReport(const std::string& text, jsys::SideReport* report);

/// The last line of `text` that holds more than blanks, without its end.
std::string LastLine(const std::string& text);

/// `value` as one printable line: every control byte (0x00 to 0x1F, 0x7F),
/// line ends and tabs included, becomes a blank; other bytes stay.
std::string PrintableLine(const std::string& value);

/// The result lines, in their fixed order, each value a PrintableLine.
std::string ResultText(const RunFacts& facts, const Verdict& verdict,
                       std::int64_t wallMs);

}  // namespace judge
