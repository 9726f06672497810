// Prints figures for the runner against the same children joined directly
// by a minimal launcher (and, on POSIX, through a copying relay): paired
// runs, alternating in order, with the median of their ratios. The machine
// is shared and noisy, so these are figures to read, not pass/fail tests.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

std::string Program(const std::string& name) {
  return harness::ProgramFolder() + name + harness::ProgramSuffix();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

struct Timed {
  double seconds;
  bool ok;
};

// Runs `launcher` with the two children; for the runner, the children are
// named relative to its folder, for the others by their full paths.
harness::Outcome Launch(const std::string& launcher, const std::string& first,
                        const std::string& second) {
  bool isRunner = launcher == Program("mirb");
  std::vector<std::string> children =
      isRunner ? std::vector<std::string>{first + harness::ProgramSuffix(),
                                          second + harness::ProgramSuffix()}
               : std::vector<std::string>{Program(first), Program(second)};
  return harness::RunProgram(launcher, children, harness::Output::File, 600);
}

struct Row {
  const char* name;
  std::string launcher;
  std::vector<double> seconds;
};

// Paired runs of every launcher in `rows`, the order turned each time.
void Pair(std::vector<Row>& rows, const char* first, const char* second,
          int pairs, const char* mustSay) {
  for (int pair = 0; pair < pairs; ++pair) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(pair % 2 == 0) ? k : rows.size() - 1 - k];
      harness::Outcome outcome = Launch(row.launcher, first, second);
      if (!outcome.ended || outcome.err.find(mustSay) == std::string::npos) {
        std::printf("  %s failed: %s\n", row.name, outcome.err.c_str());
        std::exit(1);
      }
      row.seconds.push_back(outcome.seconds);
    }
  }
}

double MedianRatio(const Row& row, const Row& base) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < row.seconds.size(); ++i) {
    ratios.push_back(row.seconds[i] / base.seconds[i]);
  }
  return Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::atol(argv[1]) : 100000;
  int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
  int startPairs = argc > 3 ? std::atoi(argv[3]) : 30;
  harness::SetVariable("MIRB_TEST_ROUNDS", std::to_string(rounds));

  std::vector<Row> rows = {{"direct", Program("bench_direct"), {}},
                           {"mirb", Program("mirb"), {}}};
  if (harness::ProgramSuffix().empty()) {
    rows.push_back({"relay", Program("bench_relay"), {}});
  }

  std::printf("ping-pong: %ld one-line round trips, %d paired runs\n", rounds,
              pairs);
  Pair(rows, "adder", "pinger", pairs, "round trips ok");
  for (const Row& row : rows) {
    double median = Median(row.seconds);
    std::printf(
        "  %-7s median %8.3f s  %10.0f round trips/s  ratio to direct %.3f\n",
        row.name, median, rounds / median, MedianRatio(row, rows[0]));
  }

  std::printf("start-up: two children that exit at once, %d paired runs\n",
              startPairs);
  std::vector<Row> starts(rows.begin(), rows.begin() + 2);
  for (Row& row : starts) row.seconds.clear();
  Pair(starts, "quitter", "quitter", startPairs, "quitter: done");
  for (const Row& row : starts) {
    std::printf("  %-7s median %8.4f s  ratio to direct %.3f\n", row.name,
                Median(row.seconds), MedianRatio(row, starts[0]));
  }

  // Start-up costs processor time; waiting must not: the same run with the
  // children asleep four times as long must cost the runner no more.
  for (const char* sleep : {"500", "2000"}) {
    harness::SetVariable("MIRB_TEST_SLEEP_MS", sleep);
    harness::Outcome idle = Launch(Program("mirb"), "sleeper", "sleeper");
    std::printf(
        "waiting: children asleep for %s ms: runner wall %.3f s, "
        "runner processor time %.4f s\n",
        sleep, idle.seconds, idle.cpuSeconds);
  }

  harness::SetVariable("MIRB_TEST_ROUNDS", "1000");
  harness::Outcome memory = Launch(Program("mirb"), "adder", "pinger");
  if (memory.peakKiB != 0) {
    std::printf("memory: runner peak %ld KiB\n", memory.peakKiB);
  } else {
    std::printf("memory: not told by this system\n");
  }
  return 0;
}
