// The launcher's entry point on Windows: the skinned window, or the console
// front end with --console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/ConsoleLauncher.h"
#include "platform/Process.h"
#include "win32/WinForm.h"
#include "version.h"

int main(int argc, char** argv) {
  bool console = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts(LAUNCHER_VERSION_TEXT);
      return 0;
    }
    if (std::strcmp(argv[i], "--console") == 0) console = true;
  }
  if (!EnterLauncherFolder()) return 1;
  // LAUNCHER_CONSOLE=1 (tests without a display) makes every start a
  // console run, also the one update.bat makes with no arguments.
  const char* forced = std::getenv("LAUNCHER_CONSOLE");
  if (console || (forced && std::strcmp(forced, "1") == 0)) return RunConsoleLauncher(argc, argv);
  // Started from the desktop, the console program got a console of its own:
  // let it go, the window needs none.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return RunWin32Launcher(args);
}
