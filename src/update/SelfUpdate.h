#pragma once
// Replacing the running launcher when the manifest announces another one:
// the new launcher is downloaded beside the running one (".new"), a script
// waits for the launcher to close, swaps the files and starts the new one.
// On POSIX the script is "update.sh", started detached; on Windows it is
// the exact "update.bat" of UpdateBatText, run by the command processor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/Transfer.h"

// 0: the running launcher matches the self entry, nothing done.
// 1: the replacement is under way; the application has been asked to end.
//    With handOverInPlace, handOverScript receives the script the front end
//    must replace the process with; otherwise it has been started.
// -1: the download failed, or the script could not be arranged or started;
//    reported, status shown.
// relaunchArguments go to the new launcher (none for the window front end).
int SelfUpdate(TransferWorker& worker, File self, const std::vector<std::string>& relaunchArguments = {},
               std::string* handOverScript = nullptr);

// The self entry's address: baseUrl + curl-escaped "<path with />.bz2" (the
// escaping covers "/" too).
std::string SelfUpdateUrl(CURL* handle, const std::u16string& baseUrl, const std::u16string& path);

// 'text' with every ' written as '\'' ; nothing for a text that holds a
// control character (a line break could end the command early).
std::optional<std::string> ShellQuote(std::string_view text);

struct UpdateShInput {
  int64_t pid = 0;
  std::string launcherPath;   // the running launcher, full path
  std::string workDir;        // where the relative names resolve (the launcher's working folder)
  std::string path;           // the self entry's path, "/" separators, relative to workDir
  bool newExists = false;     // path + ".new" was written
  std::vector<std::string> arguments;
  std::string scriptPath;     // the script itself, deleted at its end
  // The script replaces the launcher's process (it has ended by then): it
  // waits for nobody, ends with code 4 when the swap fails, and replaces
  // itself with the new launcher.
  bool inPlace = false;
};
// The POSIX script; nothing when a name cannot be quoted safely.
std::optional<std::string> UpdateShText(const UpdateShInput& in);

// The Windows "update.bat": lines ended by CR LF; the file name of the
// running launcher in UTF-8 (the script switches to code page 65001), the
// self path through ansi (the system's ANSI code page).
std::string UpdateBatText(uint32_t pid, std::u16string_view exeFileName, std::u16string_view path, bool newExists,
                          const std::function<std::string(std::u16string_view)>& ansi);

