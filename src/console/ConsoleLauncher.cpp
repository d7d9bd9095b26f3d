#include "console/ConsoleLauncher.h"

#include <cstdio>

// Placeholder until the console front end lands.
int RunConsoleLauncher(int, char**) {
  std::fprintf(stderr, "console front end not built yet\n");
  return 2;
}
