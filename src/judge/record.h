// The result: lines of `key: value`, for people and scripts, each value
// as it stands but for control bytes, which become blanks.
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

/// The last line of `text` that holds more than blanks, without its end.
std::string LastLine(const std::string& text);

/// `value` as one printable line: every control byte (0x00 to 0x1F, 0x7F),
/// line ends and tabs included, becomes a blank; other bytes stay.
std::string PrintableLine(const std::string& value);

/// The result lines, in their fixed order, each value a PrintableLine.
std::string ResultText(const RunFacts& facts, const Verdict& verdict,
                       std::int64_t wallMs);

}  // namespace judge
