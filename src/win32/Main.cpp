// The launcher's entry point on Windows: the skinned window, or the console
// front end with --console. The program is built for the GUI subsystem, so
// a start from Explorer or the shortcut opens no console window; --console
// borrows the console of the program that started it.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/ConsoleLauncher.h"
#include "platform/Process.h"
#include "win32/WinForm.h"
#include "version.h"

namespace {

// Standard streams for a console run of a GUI program: what the parent
// handed over (a file, a pipe) stays; a stream that has nothing behind it
// goes to the parent's console, when there is one (cmd.exe, PowerShell).
void UseParentConsole() {
  const auto missing = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
  };
  const bool in = missing(STD_INPUT_HANDLE), out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
  if (!in && !out && !err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started without one: nowhere to write
  const auto reopen = [](bool isMissing, DWORD which, std::FILE* stream, const char* device, const char* mode) {
    if (!isMissing || !std::freopen(device, mode, stream)) return;
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
  };
  reopen(in, STD_INPUT_HANDLE, stdin, "CONIN$", "r");
  reopen(out, STD_OUTPUT_HANDLE, stdout, "CONOUT$", "w");
  reopen(err, STD_ERROR_HANDLE, stderr, "CONOUT$", "w");
}

}  // namespace

int main(int argc, char** argv) {
  // LAUNCHER_CONSOLE=1 (tests without a display) makes every start a
  // console run, also the one update.bat makes with no arguments.
  const char* forced = std::getenv("LAUNCHER_CONSOLE");
  bool console = forced && std::strcmp(forced, "1") == 0, version = false;
  for (int i = 1; i < argc; ++i) {
    version = version || std::strcmp(argv[i], "--version") == 0;
    console = console || std::strcmp(argv[i], "--console") == 0;
  }
  if (console || version) UseParentConsole();
  if (version) {
    std::puts(LAUNCHER_VERSION_TEXT);
    return 0;
  }
  if (!EnterLauncherFolder()) return 1;
  if (console) return RunConsoleLauncher(argc, argv);
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return RunWin32Launcher(args);
}
