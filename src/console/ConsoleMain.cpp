// The launcher's entry point in a build without the window: every start
// is a console run, with or without --console.
#include <cstdio>
#include <cstring>

#include "console/ConsoleLauncher.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("2.1.0.3");
      return 0;
    }
  }
  if (!EnterLauncherFolder()) return 1;
  return RunConsoleLauncher(argc, argv);
}
