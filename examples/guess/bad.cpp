// A contestant that plays badly: it counts up from 1, and stops when the
// jury stops answering.
#include <cstdio>

int main() {
  long high = 0;
  if (std::scanf("%ld", &high) != 1) return 1;
  for (long guess = 1; guess <= high; ++guess) {
    std::printf("? %ld\n", guess);
    std::fflush(stdout);
    char answer[2];
    if (std::scanf("%1s", answer) != 1) return 1;  // the jury has ended
    if (answer[0] == '=') return 0;
  }
  return 1;
}
