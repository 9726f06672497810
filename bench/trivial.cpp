// The two sides of a trivial test, chosen when built: the jury writes one
// number (41, or its first argument) and ends with 0 when the contestant
// answers with the next one, 1 otherwise; the contestant reads a number and
// writes the next. Neither says anything else, so that a run costs what
// starting and joining them costs.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
#ifdef BENCH_JURY
  long question = argc > 1 ? std::atol(argv[1]) : 41;
  std::printf("%ld\n", question);
  std::fflush(stdout);
  long answer = 0;
  return std::scanf("%ld", &answer) == 1 && answer == question + 1 ? 0 : 1;
#else
  (void)argc;
  (void)argv;
  long question = 0;
  if (std::scanf("%ld", &question) != 1) return 1;
  std::printf("%ld\n", question + 1);
  return 0;
#endif
}
