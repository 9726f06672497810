#include "judge/verdict.h"

#include <cctype>

namespace judge {

namespace {

using jsys::End;

// What a jury's exit code says, by its kind.
enum class Says { Accepted, Wrong, Presentation, Points, Fail, Unknown };

Says JurySays(JuryKind kind, std::int64_t code) {
  switch (kind) {
    case JuryKind::Testlib:
      if (code == 0) return Says::Accepted;
      if (code == 1) return Says::Wrong;
      if (code == 2) return Says::Presentation;
      if (code == 3) return Says::Fail;
      if (code == 7) return Says::Points;
      return Says::Unknown;
    case JuryKind::Icpc:
      if (code == 42) return Says::Accepted;
      if (code == 43) return Says::Wrong;
      return Says::Unknown;
    case JuryKind::ExitCode:
      return code == 0 ? Says::Accepted : Says::Wrong;
  }
  return Says::Unknown;
}

// Linux's numbers of the signals mirb-judge's limits end a program with.
constexpr std::int64_t kSignalKill = 9;
constexpr std::int64_t kSignalCpu = 24;

std::string Describe(const jsys::SideReport& report) {
  switch (report.end) {
    case End::None:
      return "was not started";
    case End::Exit:
      return "ended with exit code " + ExitText(report);
    case End::Signal:
    case End::Exception:
      return "was ended by " + ExitText(report);
  }
  return "ended";
}

// The jury's own words when it has any, or what is known of its end.
std::string Message(const RunFacts& facts, const std::string& otherwise) {
  return facts.juryMessage.empty() ? otherwise : facts.juryMessage;
}

Verdict Make(const char* name, std::string message) {
  return {name, std::string(), std::move(message)};
}

}  // namespace

bool EndedByJudge(const jsys::SideReport& report) {
  if (!report.cpuLimitHit && !report.memoryLimitHit && !report.endedByRun &&
      !report.processLimitHit) {
    return false;
  }
  if (report.end == End::Signal) {
    return report.code == kSignalKill || report.code == kSignalCpu;
  }
  return report.end == End::Exit && report.code == jsys::kEndedExitCode;
}

std::string ExitText(const jsys::SideReport& report) {
  if (EndedByJudge(report)) return "killed";
  switch (report.end) {
    case End::Exit:
      return std::to_string(report.code);
    case End::Signal:
      return "signal " + std::to_string(report.code);
    case End::Exception: {
      static const char kDigits[] = "0123456789ABCDEF";
      std::string text = "exception 0x";
      for (int shift = 28; shift >= 0; shift -= 4) {
        text += kDigits[(report.code >> shift) & 0xF];
      }
      return text;
    }
    case End::None:
      break;
  }
  return "none";
}

bool ContestantFirst(const RunFacts& facts) {
  const jsys::SideReport& contestant = facts.contestant.report;
  const jsys::SideReport& jury = facts.jury.report;
  if (!facts.contestant.reported || !contestant.started) return true;
  if (!facts.jury.reported || !jury.started) return false;
  return contestant.endedAtUs <= jury.endedAtUs;
}

std::string ReadScore(const std::string& message) {
  std::size_t at = 0;
  auto skipBlanks = [&] {
    while (at < message.size() &&
           std::isspace(static_cast<unsigned char>(message[at]))) {
      ++at;
    }
  };
  skipBlanks();
  if (message.compare(at, 6, "points") == 0) {
    at += 6;
    skipBlanks();
  }
  std::size_t start = at;
  while (at < message.size() &&
         std::isdigit(static_cast<unsigned char>(message[at]))) {
    ++at;
  }
  if (at == start) return std::string();
  std::size_t end = at;
  if (at < message.size() && message[at] == '.') {
    ++at;
    while (at < message.size() &&
           std::isdigit(static_cast<unsigned char>(message[at]))) {
      ++at;
    }
    // "5." is the score 5.
    end = at == end + 1 ? end : at;
  }
  // A number that runs on into a word is no score.
  if (at < message.size() &&
      !std::isspace(static_cast<unsigned char>(message[at]))) {
    return std::string();
  }
  return message.substr(start, end - start);
}

Verdict Decide(const RunFacts& facts) {
  const jsys::SideReport& contestant = facts.contestant.report;
  const jsys::SideReport& jury = facts.jury.report;

  // 1. A jury that cannot be trusted decides nothing. A jury that was still
  // running when the wall limit ended the run did not fail.
  if (!facts.jury.reported) {
    return Make("JE", "the jury's side ended without a report");
  }
  if (!jury.started) {
    return Make("JE", "the jury could not be started: " + jury.startError);
  }
  if (jury.cpuLimitHit || jury.cpuMs > facts.juryTimeLimitMs) {
    return Make("JE", Message(facts, "the jury ran over its time limit"));
  }
  // A jury that ended once the run was stopped ended with the run, whether
  // mirb-judge ended it or it ended by itself on the end of its input.
  bool juryEndedWithRun =
      jury.endedByRun ||
      (facts.stoppedAtUs != 0 && jury.endedAtUs >= facts.stoppedAtUs);
  Says says = Says::Unknown;
  if (jury.end == End::Exit) says = JurySays(facts.kind, jury.code);
  if (!juryEndedWithRun &&
      (jury.end != End::Exit || says == Says::Unknown || says == Says::Fail)) {
    return Make("JE", Message(facts, "the jury " + Describe(jury)));
  }

  // 2. A jury that saw a wrong answer first is right whatever the
  // contestant did after it.
  if (!juryEndedWithRun && !ContestantFirst(facts)) {
    if (says == Says::Wrong) return Make("WA", Message(facts, "wrong answer"));
    if (says == Says::Presentation) {
      return Make("PE", Message(facts, "presentation error"));
    }
  }

  // 3. The contestant's limits.
  if (facts.contestant.reported && contestant.started) {
    if (contestant.cpuLimitHit || contestant.cpuMs > facts.timeLimitMs) {
      return Make("TLE", "the contestant ran over its time limit");
    }
    if (contestant.memoryLimitHit ||
        contestant.memoryKiB > facts.memoryLimitKiB) {
      return Make("MLE", "the contestant ran over its memory limit");
    }
  }
  if (facts.wallLimitHit || contestant.endedByRun) {
    return Make("ILE", "the run went over its wall limit");
  }

  // 4. The contestant's own end.
  if (!facts.contestant.reported) {
    return Make("RE", "the contestant's side ended without a report");
  }
  if (!contestant.started) return Make("RE", contestant.startError);
  if (contestant.processLimitHit) {
    return Make("RE", "the contestant went over its process limit");
  }
  if (contestant.end != End::Exit || contestant.code != 0) {
    return Make("RE", "the contestant " + Describe(contestant));
  }

  // 5. The jury's verdict.
  switch (says) {
    case Says::Accepted:
      return Make("AC", Message(facts, "accepted"));
    case Says::Wrong:
      return Make("WA", Message(facts, "wrong answer"));
    case Says::Presentation:
      return Make("PE", Message(facts, "presentation error"));
    case Says::Points: {
      std::string score = ReadScore(facts.juryMessage);
      if (score.empty()) {
        return Make("JE", Message(facts, "points without a score"));
      }
      return {"PTS", score, facts.juryMessage};
    }
    case Says::Fail:
    case Says::Unknown:
      break;
  }
  return Make("JE", Message(facts, "the jury " + Describe(jury)));
}

}  // namespace judge
