#pragma once
// Files an update list no longer names. A later list may drop files (a
// version without eleven sounds); they would stay on players' disks for
// ever. After an update that went through, the files that the previously
// installed list named and the new one does not are removed, but only while
// each is still exactly what that list installed: a player's own files, and
// files a player changed, are never touched. The installed list is kept as
// a copy beside data.dat.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/Manifest.h"

class GameFolder;

inline constexpr std::string_view kInstalledListName = "files.installed.xml";

// launcherFolder + the folder part of gameExe + kInstalledListName.
std::string InstalledListPath(const std::string& launcherFolder, std::u16string_view gameExe);

// Removes beneath folder each file that previous names and current does not
// (names compared as the list's set compares them, without regard to case)
// while its content still matches previous's MD5 (and SHA-256 where given);
// keep (the self entry's path) is never removed. Nothing is followed through
// a link. Returns the manifest paths removed.
std::vector<std::u16string> RemoveDroppedFiles(const GameFolder& folder, const ManifestSet& previous,
                                               const ManifestSet& current, std::u16string_view keep);

// The list installed last (read from path), or nothing when there is none or
// it cannot be read: then no file is removed.
// bytes receives the file as it is (empty when there is none).
bool ReadInstalledList(const std::string& path, ManifestSet& out, std::vector<uint8_t>& bytes, IWindowThread& ui);

// Keeps the accepted list's bytes at path, durably (temporary beside it,
// flushed, renamed). Throws LauncherError naming the file on a failure.
void WriteInstalledList(const std::string& path, std::span<const uint8_t> list);
