#pragma once
// "data.dat": the newest manifest timestamp a successful update brought in,
// 8 bytes, an IEEE 754 double in little-endian order.
#include <string>
#include <string_view>

// launcherFolder + the folder part of gameExe (up to and including its last
// "\", "/" or ":", with "\" turned into "/") + "data.dat".
std::string StateFilePath(const std::string& launcherFolder, std::u16string_view gameExe);

// Makes the folder the state files lie in (data.dat and the files beside
// it), with the folders above it. A fresh install meets the game program's
// folder before the update list has brought any file into it. Throws
// LauncherError naming the folder when it cannot be made.
void MakeStateFolder(const std::string& filePath);

// The stored timestamp. A missing file gives defaultValue; a file shorter
// than 8 bytes gives zeros in the missing high-order bytes. A file that
// exists but cannot be read throws LauncherError naming it.
double ReadStateFile(const std::string& path, double defaultValue);

// Replaces the file with the 8 bytes of value. The bytes go to a temporary
// file beside it which is then renamed over it, so a crash leaves either the
// old or the new value, never a short file. Its folder is made when
// missing (MakeStateFolder). Throws LauncherError naming the
// file on failure.
void WriteStateFile(const std::string& path, double value);
