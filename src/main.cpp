#include "driver/driver.h"

int main() { mirb::RunMirb(); }
