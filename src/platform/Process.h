#pragma once
// What the engine needs to know about its own process.
#include <filesystem>
#include <string>

// Full path of the running executable (/proc/self/exe).
std::filesystem::path ExecutablePath();

// The launcher's folder: the executable's folder, with a trailing "/".
std::string ExecutableFolder();

// Ends the process at once with the given code after flushing the standard
// streams; no destructors run (the close button and a failed download stage).
[[noreturn]] void ExitProcessNow(int code);
