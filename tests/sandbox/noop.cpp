// Does nothing, as a contestant's static C++ program of the usual size.
#include <iostream>

int main(int argc, char**) {
  if (argc > 1) std::cout << "noop\n";
  return 0;
}
