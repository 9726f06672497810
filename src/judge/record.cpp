#include "judge/record.h"

#include <cstdlib>

#include "judge/options.h"

namespace judge {

namespace {

std::string Escape(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text += c;
    }
  }
  return text;
}

std::string Unescape(const std::string& text) {
  std::string value;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      value += text[at];
      continue;
    }
    char next = text[++at];
    value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

bool ReadInteger(const std::string& text, std::int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long number = std::strtoll(text.c_str(), &end, 10);
  if (*end != 0) return false;
  *value = number;
  return true;
}

const char* EndName(jsys::End end) {
  switch (end) {
    case jsys::End::Exit:
      return "exit";
    case jsys::End::Signal:
      return "signal";
    case jsys::End::Exception:
      return "exception";
    case jsys::End::None:
      break;
  }
  return "none";
}

const char* IsolationName(jsys::Isolation isolation) {
  switch (isolation) {
    case jsys::Isolation::Auto:
      return "auto";
    case jsys::Isolation::Full:
      return "full";
    case jsys::Isolation::None:
      break;
  }
  return "none";
}

bool ReadIsolation(const std::string& text, jsys::Isolation* isolation) {
  for (jsys::Isolation each :
       {jsys::Isolation::Auto, jsys::Isolation::Full, jsys::Isolation::None}) {
    if (text == IsolationName(each)) {
      *isolation = each;
      return true;
    }
  }
  return false;
}

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string WriteRecord(const Record& record) {
  std::string text;
  for (const auto& entry : record) {
    text += entry.first + ": " + Escape(entry.second) + "\n";
  }
  return text;
}

bool ReadRecord(const std::string& text, Record* record) {
  record->clear();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    record->emplace_back(line.substr(0, colon),
                         Unescape(line.substr(colon + 2)));
  }
  return true;
}

std::string SetupText(const jsys::SideSetup& setup) {
  Record record = {{"program", setup.program}};
  for (const std::string& argument : setup.arguments) {
    record.emplace_back("argument", argument);
  }
  record.emplace_back("directory", setup.directory);
  record.emplace_back("cpu-limit-ms", std::to_string(setup.cpuLimitMs));
  record.emplace_back("memory-limit-kib", std::to_string(setup.memoryLimitKiB));
  record.emplace_back("error-file", setup.errorFile);
  for (int signal : setup.ignoredSignals) {
    record.emplace_back("ignored-signal", std::to_string(signal));
  }
  record.emplace_back("group", setup.group);
  record.emplace_back("isolation", IsolationName(setup.isolation));
  record.emplace_back("file-limit-kib", std::to_string(setup.fileLimitKiB));
  record.emplace_back("process-limit", std::to_string(setup.processLimit));
  record.emplace_back("user-id", std::to_string(setup.userId));
  record.emplace_back("group-id", std::to_string(setup.groupId));
  return WriteRecord(record);
}

bool ReadSetup(const std::string& text, jsys::SideSetup* setup) {
  Record record;
  if (!ReadRecord(text, &record)) return false;
  *setup = jsys::SideSetup();
  bool program = false;
  for (const auto& entry : record) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    std::int64_t number = 0;
    if (key == "program") {
      setup->program = value;
      program = true;
    } else if (key == "argument") {
      setup->arguments.push_back(value);
    } else if (key == "directory") {
      setup->directory = value;
    } else if (key == "cpu-limit-ms" && ReadInteger(value, &number)) {
      setup->cpuLimitMs = number;
    } else if (key == "memory-limit-kib" && ReadInteger(value, &number)) {
      setup->memoryLimitKiB = number;
    } else if (key == "error-file") {
      setup->errorFile = value;
    } else if (key == "ignored-signal" && ReadInteger(value, &number)) {
      setup->ignoredSignals.push_back(static_cast<int>(number));
    } else if (key == "group") {
      setup->group = value;
    } else if (key == "isolation" && ReadIsolation(value, &setup->isolation)) {
    } else if (key == "file-limit-kib" && ReadInteger(value, &number)) {
      setup->fileLimitKiB = number;
    } else if (key == "process-limit" && ReadInteger(value, &number)) {
      setup->processLimit = number;
    } else if (key == "user-id" && ReadInteger(value, &number)) {
      setup->userId = number;
    } else if (key == "group-id" && ReadInteger(value, &number)) {
      setup->groupId = number;
    } else {
      return false;
    }
  }
  return program && !setup->program.empty();
}

std::string ReportText(const jsys::SideReport& report) {
  return WriteRecord({
      {"started", Flag(report.started)},
      {"start-error", report.startError},
      {"end", EndName(report.end)},
      {"code", std::to_string(report.code)},
      {"cpu-ms", std::to_string(report.cpuMs)},
      {"memory-kib", std::to_string(report.memoryKiB)},
      {"ended-at-us", std::to_string(report.endedAtUs)},
      {"cpu-limit-hit", Flag(report.cpuLimitHit)},
      {"memory-limit-hit", Flag(report.memoryLimitHit)},
      {"ended-by-run", Flag(report.endedByRun)},
      {"process-limit-hit", Flag(report.processLimitHit)},
      {"isolation", report.isolation},
  });
}

bool ReadReport(const std::string& text, jsys::SideReport* report) {
  Record record;
  if (!ReadRecord(text, &record)) return false;
  *report = jsys::SideReport();
  int found = 0;
  for (const auto& entry : record) {
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    std::int64_t number = 0;
    bool integer = ReadInteger(value, &number);
    ++found;
    if (key == "start-error") {
      report->startError = value;
    } else if (key == "isolation") {
      report->isolation = value;
    } else if (key == "end") {
      if (value == "exit") {
        report->end = jsys::End::Exit;
      } else if (value == "signal") {
        report->end = jsys::End::Signal;
      } else if (value == "exception") {
        report->end = jsys::End::Exception;
      } else if (value == "none") {
        report->end = jsys::End::None;
      } else {
        return false;
      }
    } else if (!integer) {
      return false;
    } else if (key == "started") {
      report->started = number != 0;
    } else if (key == "code") {
      report->code = number;
    } else if (key == "cpu-ms") {
      report->cpuMs = number;
    } else if (key == "memory-kib") {
      report->memoryKiB = number;
    } else if (key == "ended-at-us") {
      report->endedAtUs = number;
    } else if (key == "cpu-limit-hit") {
      report->cpuLimitHit = number != 0;
    } else if (key == "memory-limit-hit") {
      report->memoryLimitHit = number != 0;
    } else if (key == "ended-by-run") {
      report->endedByRun = number != 0;
    } else if (key == "process-limit-hit") {
      report->processLimitHit = number != 0;
    } else {
      return false;
    }
  }
  // A report cut short by its guard's end is no report.
  return found == 12;
}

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
