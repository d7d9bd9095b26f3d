#pragma once
// What a keyed launcher remembers of the update lists it accepted, beside
// "data.dat": the highest version, so that an older list cannot be replayed
// to it, and the keys a list's next-keys taught it. Only this launcher
// writes these files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ManifestKeys.h"

// The highest accepted version: decimal digits and a LF.
inline constexpr std::string_view kVersionFileName = "manifest.ver";
// The keys learned from next-keys, beside it: one key a line, 64 lower-case
// hexadecimal digits and a LF, at most kMaxManifestKeys lines.
inline constexpr std::string_view kLearnedKeysFileName = "manifest.keys";

// launcherFolder + the folder part of gameExe + kVersionFileName (the folder
// of "data.dat").
std::string VersionFilePath(const std::string& launcherFolder, std::u16string_view gameExe);
// 0 when the file does not exist; LauncherError naming the file when it
// cannot be read or does not hold a version (only this launcher writes it,
// atomically, so anything else was put there by someone else).
uint64_t ReadAcceptedVersion(const std::string& path);
// Temporary file, fsync, rename over path; LauncherError naming it on failure.
void WriteAcceptedVersion(const std::string& path, uint64_t version);

// The learned-keys file beside the version file at versionPath.
std::string LearnedKeysPath(const std::string& versionPath);
// None when the file does not exist; LauncherError naming the file when it
// cannot be read or is not what WriteLearnedKeys writes.
std::vector<ManifestKey> ReadLearnedKeys(const std::string& path);
// Temporary file, fsync, rename over path; LauncherError naming it on failure.
void WriteLearnedKeys(const std::string& path, const std::vector<ManifestKey>& keys);
