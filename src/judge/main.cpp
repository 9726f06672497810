/*
 * Passes the arguments, without the program's own name, to RunJudge and returns its exit code.
 */
#include <string>
#include <vector>

#include "judge/judge.h"
#include "judge/system/judge_system.h"

int main(int argc, char** argv) {
  jsys::SaveArguments(argc, argv);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return judge::RunJudge(arguments);
}
