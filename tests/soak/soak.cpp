// Runs the runner many times, one after another and then several at once,
// mixing interacting pairs, early ends on either side and missing programs;
// checks that every run ends with the right result and that no child is
// left over. Prints the counts and the wall time.
//
//   mirb_soak [runs] [at once]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace {

std::string Program(const std::string& name) {
  return name + harness::ProgramSuffix();
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Counts {
  std::atomic<int> runs{0};
  std::atomic<int> failures{0};
  std::atomic<int> hangs{0};
  std::atomic<int> retries{0};
  std::mutex report;
};

// One run of kind `kind`; true when it ended as it must.
void RunOne(int kind, Counts* counts) {
  harness::Outcome outcome;
  bool right = false;
  switch (kind % 4) {
    case 0:
      outcome = harness::Run({Program("adder"), Program("pinger")},
                             harness::Output::File, 60);
      right = outcome.out.empty() &&
              Has(outcome.err, "pinger: 50 round trips ok") &&
              Has(outcome.err, "adder: end of input after 50 lines");
      break;
    case 1:
    case 2: {
      // One side ends at once, the contestant or the jury; the other must
      // see the end of its input.
      std::vector<std::string> pair = {Program("quitter"), Program("drainer")};
      if (kind % 4 == 2) std::swap(pair[0], pair[1]);
      outcome = harness::Run(pair, harness::Output::File, 60);
      right = outcome.out.empty() && Has(outcome.err, "quitter: done") &&
              Has(outcome.err, "drainer: end of input after 0 bytes");
      break;
    }
    default:
      outcome = harness::Run({Program("missing"), Program("quitter")},
                             harness::Output::File, 60);
      right = outcome.out ==
                  "Cannot start EXE [" + harness::ProgramFolder() +
                      Program("missing") + "]\r\n" +
                      harness::SystemReport(harness::MissingProgramCode()) &&
              Has(outcome.err, "quitter: done");
      break;
  }
  ++counts->runs;
  counts->retries += outcome.retries;
  if (!outcome.ended) {
    ++counts->hangs;
    std::lock_guard<std::mutex> lock(counts->report);
    std::printf(
        "  run of kind %d did not end after %.1f s\n  out: %s\n  err: %s\n",
        kind % 4, outcome.seconds, outcome.out.c_str(), outcome.err.c_str());
  } else if (!right || outcome.exitCode != 0) {
    ++counts->failures;
    std::lock_guard<std::mutex> lock(counts->report);
    std::printf("  run of kind %d went wrong: exit %d\n  out: %s\n  err: %s\n",
                kind % 4, outcome.exitCode, outcome.out.c_str(),
                outcome.err.c_str());
  }
}

bool Phase(const char* name, int runs, int atOnce) {
  Counts counts;
  std::atomic<int> next{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < atOnce; ++i) {
    workers.emplace_back([&] {
      for (int kind; (kind = next++) < runs;) RunOne(kind, &counts);
    });
  }
  for (std::thread& worker : workers) worker.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // Children end a little after the runner that waited for them.
  int leftovers = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    leftovers = harness::LeftoverProcesses();
    if (leftovers == 0) break;
    harness::Pause(100);
  }
  std::printf(
      "%s: runs %d, failures %d, hangs %d, leftovers %d, wall %.1f s"
      " (runs made again after the system refused a process: %d)\n",
      name, counts.runs.load(), counts.failures.load(), counts.hangs.load(),
      leftovers, seconds, counts.retries.load());
  std::fflush(stdout);
  return counts.failures == 0 && counts.hangs == 0 && leftovers == 0 &&
         counts.runs == runs;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  int atOnce = argc > 2 ? std::atoi(argv[2]) : 8;
  harness::SetVariable("MIRB_TEST_ROUNDS", "50");
  bool inRow = Phase("in a row", runs, 1);
  bool together = Phase("at once", runs, atOnce);
  return inRow && together ? 0 : 1;
}
