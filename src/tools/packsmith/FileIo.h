#pragma once
// Whole-file reads and atomic writes for packsmith.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// The file's bytes; LauncherError naming the file when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& file);

// Writes the bytes to a temporary file beside the target, gives it the mode
// bits, flushes it to disk and renames it over the target, so the target is
// either the old file or the complete new one. LauncherError naming the file
// on any failure (the temporary file is removed).
void WriteFileAtomic(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                     std::filesystem::perms mode);
