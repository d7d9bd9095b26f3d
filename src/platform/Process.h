#pragma once
// What the engine needs to know about its own process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Full path of the running executable (/proc/self/exe, GetModuleFileNameW).
std::filesystem::path ExecutablePath();

// The launcher's folder as UTF-8: the executable's folder with a trailing
// separator ("/", or "\" on Windows).
std::string ExecutableFolder();

uint32_t CurrentProcessId();

// Makes the launcher's own folder the working folder, so that the game
// folder is the launcher's whatever folder it was started from (a terminal
// elsewhere, a file manager). Called once at start-up, before any thread.
// False with err when the folder cannot be entered.
bool EnterExecutableFolder(int& err);

// The command line's arguments as UTF-8 (Windows hands main() its ANSI code
// page; the wide command line is read instead).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Text in the system's ANSI code page (UTF-8 on POSIX; on Windows the
// code page's bytes, "?" for what it cannot show).
std::string AnsiFromUtf16(std::u16string_view text);

// How a launcher hands over to its replacement here: a shell script
// "update.sh" on POSIX, "update.bat" through the command processor on Windows.
bool HandOverByBatchFile();
// Starts the script detached from this process (POSIX: /bin/sh in a session
// of its own; Windows: the system's cmd.exe, hidden, in the script's folder,
// given the script's bare name, so that no folder name meets its parsing). False with err when it could not
// be started; what the script then does is not watched.
bool StartScriptDetached(const std::filesystem::path& script, int& err);

// Replaces this process with /bin/sh running the script (POSIX), keeping
// its id, standard streams and working folder; returns only on a failure,
// with err. Windows cannot: false with ERROR_NOT_SUPPORTED.
bool ReplaceProcessWithScript(const std::filesystem::path& script, int& err);

// Ends the process at once with the given code after flushing the standard
// streams; no destructors run (the close button and a failed download stage).
[[noreturn]] void ExitProcessNow(int code);
