// A contestant that reads a number of threads and keeps that many busy on
// the processor until it is ended: what a CPU time limit is measured with.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
std::atomic<unsigned long> spins{0};

[[noreturn]] void Spin() {
  for (;;) spins.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

int main() {
  long threads = 0;
  if (std::scanf("%ld", &threads) != 1 || threads < 1 || threads > 1024) {
    return 1;
  }
  std::vector<std::thread> others;
  for (long i = 1; i < threads; ++i) others.emplace_back(Spin);
  Spin();
}
