/*
 * Puts each question to the console API through the handle behind a stream; those calls fail for a
 * file or pipe, which then counts as no terminal.
 */
#include <io.h>
#include <windows.h>

#include "platform/Terminal.h"

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))), &info)) return 0;
  // Both edges are inclusive: a window over columns 0 to 79 gives 79 - 0 + 1 = 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void UseUtf8Output() {
  ::SetConsoleOutputCP(CP_UTF8);
  // Escape sequences (the progress block) need the console's VT mode.
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
