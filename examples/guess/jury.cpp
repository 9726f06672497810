// The jury of "guess the number". Reads its test from input.txt in its
// working directory and writes its verdict to verdict.txt.
#include <cstdio>
#include <cstring>

namespace {

int Verdict(int code, const char* text) {
  if (std::FILE* verdict = std::fopen("verdict.txt", "w")) {
    std::fprintf(verdict, "%s\n", text);
    std::fclose(verdict);
  }
  std::fprintf(stderr, "jury: %s\n", text);
  return code;
}

}  // namespace

int main() {
  long bound = 0;
  long secret = 0;
  long questions = 0;
  std::FILE* input = std::fopen("input.txt", "r");
  if (input == nullptr ||
      std::fscanf(input, "%ld %ld %ld", &bound, &secret, &questions) != 3) {
    return Verdict(3, "jury failure: cannot read input.txt");
  }
  std::fclose(input);

  std::printf("%ld\n", bound);
  std::fflush(stdout);
  std::fprintf(stderr, "jury -> %ld\n", bound);
  for (long asked = 1; asked <= questions; ++asked) {
    char mark[2] = "";
    long guess = 0;
    if (std::scanf("%1s %ld", mark, &guess) != 2 || std::strcmp(mark, "?")) {
      return Verdict(2, "protocol violation: expected '? x'");
    }
    const char* answer = guess == secret ? "=" : secret < guess ? "<" : ">";
    std::fprintf(stderr, "jury <- ? %ld\njury -> %s\n", guess, answer);
    std::printf("%s\n", answer);
    std::fflush(stdout);
    if (guess == secret) {
      char text[64];
      std::snprintf(text, sizeof text, "accepted: found in %ld questions",
                    asked);
      return Verdict(0, text);
    }
  }
  return Verdict(1, "wrong answer: out of questions");
}
