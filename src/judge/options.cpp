/*
 * Turns the command line into an Options, stopping at the first fault with a one-line error.
 * ReadOptions walks the leading options, finds number limits in kLimits and hands their text to
 * ReadNumber, while --user goes through ReadUser. What follows the options is the contestant, the
 * jury and the jury's own arguments. Limits still at 0 are derived last, once the values they
 * depend on are known.
 */
#include "judge/options.h"

namespace judge {

const char* const kUsage[] = {
    "usage: mirb-judge [OPTIONS] CONTESTANT JURY [JURY_ARGUMENT...]",
    "  --time-limit MS        the contestant's CPU time (user + system), "
    "default 1000",
    "  --memory-limit MIB     the contestant's peak memory, default 256",
    "  --wall-limit MS        the whole run, default 2 * time limit + 1000",
    "  --jury-time-limit MS   the jury's CPU time, default the wall limit",
    "  --jury KIND            how the jury's exit code reads: testlib "
    "(default), icpc, exit-code",
    "  --result FILE          write the result there too (it always goes to "
    "standard output)",
    "  --isolation MODE       how the contestant is kept apart: auto "
    "(default), full, none",
    "  --user UID[:GID]       as root, the contestant's user, default "
    "2000000000 + mirb-judge's process id",
    "  --file-limit MIB       any file the contestant writes, default 64",
    "  --process-limit N      the contestant's processes and threads, "
    "default 64",
    nullptr};

bool ReadNumber(const std::string& text, std::int64_t max,
                std::int64_t* value) {
  if (text.empty()) return false;
  std::int64_t number = 0;
  for (char digit : text) {
    // Signs, blanks and units are refused here, so "+5" and "5s" both fail.
    if (digit < '0' || digit > '9') return false;
    // Checked before the digit is added, so that nothing ever overflows.
    if (number > (max - (digit - '0')) / 10) return false;
    // With max 4194304, "4194305" stops at its last digit: 419430 is more than (4194304 - 5) / 10
    // = 419429.
    number = number * 10 + (digit - '0');
  }
  // Zero is refused, which leaves 0 in an Options field free to mean "not given".
  if (number < 1) return false;
  *value = number;
  return true;
}

namespace {

struct Limit {
  const char* name;
  // A pointer to member, so that one branch of ReadOptions can store whichever limit was named.
  std::int64_t Options::*field;
  std::int64_t max;
  const char* unit;
};

const Limit kLimits[] = {
    {"--time-limit", &Options::timeLimitMs, kMaxMilliseconds, "milliseconds"},
    {"--memory-limit", &Options::memoryLimitMiB, kMaxMiB, "MiB"},
    {"--wall-limit", &Options::wallLimitMs, kMaxMilliseconds, "milliseconds"},
    {"--jury-time-limit", &Options::juryTimeLimitMs, kMaxMilliseconds,
     "milliseconds"},
    {"--file-limit", &Options::fileLimitMiB, kMaxMiB, "MiB"},
    {"--process-limit", &Options::processLimit, 4194304, "processes"},
};

// "UID" or "UID:GID", each from 1 to kMaxUserId: root is never the
// contestant's user.
bool ReadUser(const std::string& text, Options* options) {
  std::size_t colon = text.find(':');
  std::int64_t user = 0;
  std::int64_t group = 0;
  // Without a colon, substr(0, npos) is the whole text. Both ids go into locals first, so a bad
  // group leaves the options' user unchanged.
  if (!ReadNumber(text.substr(0, colon), kMaxUserId, &user)) return false;
  // "1000" alone gives user and group 1000; "1000:" fails, since the group's text is then empty.
  group = user;
  if (colon != std::string::npos &&
      !ReadNumber(text.substr(colon + 1), kMaxUserId, &group)) {
    return false;
  }
  options->userId = user;
  options->groupId = group;
  return true;
}

}  // namespace

bool ReadOptions(const std::vector<std::string>& arguments, Options* options,
                 std::string* error) {
  std::size_t at = 0;
  while (at < arguments.size()) {
    std::string name = arguments[at];
    if (name == "--") {
      ++at;
      break;
    }
    // The first argument without "--" is the contestant. Stopping here keeps later arguments that
    // look like options for the jury.
    if (name.size() < 2 || name.compare(0, 2, "--") != 0) break;
    std::string value;
    bool joined = false;
    // Split at the first '=' only, so "--result=a=b" names the file "a=b".
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      joined = true;
    }
    const Limit* limit = nullptr;
    for (const Limit& each : kLimits) {
      if (name == each.name) limit = &each;
    }
    if (limit == nullptr && name != "--jury" && name != "--result" &&
        name != "--isolation" && name != "--user") {
      *error = "unknown option " + name;
      return false;
    }
    if (!joined) {
      if (at + 1 >= arguments.size()) {
        *error = "option " + name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even when it begins with "--".
      value = arguments[++at];
    }
    ++at;
    if (limit != nullptr) {
      // Written straight into the options: a repeated option overrides the earlier one, and a
      // later fault leaves the values already read in place.
      if (!ReadNumber(value, limit->max, &(options->*limit->field))) {
        *error = "option " + name + ": '" + value + "' is not a number of " +
                 limit->unit + " from 1 to " + std::to_string(limit->max);
        return false;
      }
    } else if (name == "--jury") {
      if (value == "testlib") {
        options->jury = JuryKind::Testlib;
      } else if (value == "icpc") {
        options->jury = JuryKind::Icpc;
      } else if (value == "exit-code") {
        options->jury = JuryKind::ExitCode;
      } else {
        *error = "option --jury: '" + value +
                 "' is not one of testlib, icpc, exit-code";
        return false;
      }
    } else if (name == "--isolation") {
      if (value == "auto") {
        options->isolation = Isolation::Auto;
      } else if (value == "full") {
        options->isolation = Isolation::Full;
      } else if (value == "none") {
        options->isolation = Isolation::None;
      } else {
        *error = "option --isolation: '" + value +
                 "' is not one of auto, full, none";
        return false;
      }
    } else if (name == "--user") {
      if (!ReadUser(value, options)) {
        *error = "option --user: '" + value +
                 "' is not UID or UID:GID, each from 1 to " +
                 std::to_string(kMaxUserId);
        return false;
      }
    } else {
      if (value.empty()) {
        *error = "option --result needs a file name";
        return false;
      }
      options->resultFile = value;
    }
  }
  // `at` never passes the size, so this unsigned subtraction cannot wrap.
  if (arguments.size() - at < 2) {
    *error = "a contestant and a jury are needed";
    return false;
  }
  options->contestant = arguments[at];
  options->juryProgram = arguments[at + 1];
  if (options->contestant.empty() || options->juryProgram.empty()) {
    *error = "a program name is empty";
    return false;
  }
  options->juryArguments.assign(arguments.begin() + at + 2, arguments.end());
  // The wall limit is settled before the jury's time limit, which falls back on it. A time limit
  // of 3000 gives 2 * 3000 + 1000 = 7000 for both when neither is given.
  if (options->wallLimitMs == 0) {
    // The largest time limit gives 4294968294, which fits in 64 bits and is then cut to
    // kMaxMilliseconds.
    std::int64_t wall = 2 * options->timeLimitMs + 1000;
    options->wallLimitMs = wall < kMaxMilliseconds ? wall : kMaxMilliseconds;
  }
  if (options->juryTimeLimitMs == 0) {
    options->juryTimeLimitMs = options->wallLimitMs;
  }
  return true;
}

}  // namespace judge
