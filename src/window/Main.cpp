// The launcher's entry point: the window when a display is there, the
// console front end otherwise (or with --console).
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "console/ConsoleLauncher.h"
#include "window/WindowLauncher.h"

int main(int argc, char** argv) {
  bool console = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("2.1.0.3");
      return 0;
    }
    if (std::strcmp(argv[i], "--console") == 0) console = true;
  }
  if (!EnterLauncherFolder()) return 1;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const bool display = (x11 && *x11) || (wayland && *wayland) || (qpa && *qpa);
  if (console || !display) return RunConsoleLauncher(argc, argv);
  return RunWindowLauncher(argc, argv);
}
