/*
 * Asks the system about the stream's descriptor; a failed window size query gives 0 columns.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/Terminal.h"

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  winsize ws{};
  return ::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

void UseUtf8Output() {}
