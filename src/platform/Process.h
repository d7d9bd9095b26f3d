#pragma once
// What the engine needs to know about its own process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Full path of the running executable (/proc/self/exe, GetModuleFileNameW).
std::filesystem::path ExecutablePath();

// The launcher's folder as UTF-8: the executable's folder with a trailing
// separator ("/", or "\" on Windows).
std::string ExecutableFolder();

uint32_t CurrentProcessId();

// The command line's arguments as UTF-8 (Windows hands main() its ANSI code
// page; the wide command line is read instead).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Ends the process at once with the given code after flushing the standard
// streams; no destructors run (the close button and a failed download stage).
[[noreturn]] void ExitProcessNow(int code);
