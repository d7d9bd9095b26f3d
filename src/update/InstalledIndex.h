#pragma once
// The chunk index of the list installed last, kept beside that list. The
// next update takes from it where each chunk of an old copy lies instead of
// cutting the copy again (for a 1 GiB file a second of reading and hashing
// before the first byte is written). It only says what the copies held when
// they were installed: a file built from it is checked whole like every
// other, and one that fails is built again from a real cut.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chunk/Index.h"

inline constexpr std::string_view kInstalledIndexName = "files.installed.idx";

// The kept index's file beside the installed list at installedListPath.
std::string InstalledIndexPath(const std::string& installedListPath);

// The kept index when it is the one the installed list names (the same
// SHA-256) and reads as an index; nothing otherwise. The file is removed
// either way: once this run commits a file it no longer describes the
// folder, and it is kept again only with a list installed whole.
std::optional<Index> TakeInstalledIndex(const std::string& installedListPath);

// Keeps bytes (the index of the list just installed whole) beside the
// installed list, or removes the kept one when bytes is empty. A failure
// only means the next update cuts its old copies.
void KeepInstalledIndex(const std::string& installedListPath, std::span<const uint8_t> bytes);
