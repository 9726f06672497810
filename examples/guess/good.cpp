// A contestant that plays well: it halves the range with every question.
#include <cstdio>

int main() {
  long low = 1;
  long high = 0;
  if (std::scanf("%ld", &high) != 1) return 1;
  while (low <= high) {
    long guess = low + (high - low) / 2;
    std::printf("? %ld\n", guess);
    std::fflush(stdout);
    char answer[2];
    if (std::scanf("%1s", answer) != 1) return 1;
    if (answer[0] == '=') return 0;
    if (answer[0] == '<') {
      high = guess - 1;
    } else {
      low = guess + 1;
    }
  }
  return 1;
}
