#include "update/InstalledIndex.h"

#include <vector>

#include "chunk/Limits.h"
#include "manifest/ChunkIndexRef.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "update/Transfer.h"

std::string InstalledIndexPath(const std::string& installedListPath) {
  const size_t slash = installedListPath.find_last_of("/\\");
  return installedListPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + std::string(kInstalledIndexName);
}

std::optional<Index> TakeInstalledIndex(const std::string& installedListPath) {
  const std::string path = InstalledIndexPath(installedListPath);
  std::vector<uint8_t> list, bytes;
  int err = 0;
  const bool read = ReadRegularFile(PathFromUtf8(path), kMaxIndexBytes, bytes, err);
  // Gone before anything is committed. One that cannot be removed costs a
  // later run no more than a rebuild: every file built from it is checked
  // whole.
  RemoveFile(PathFromUtf8(path), err);
  // The installed list is one the launcher accepted, within the same bound.
  if (!read || !ReadRegularFile(PathFromUtf8(installedListPath), kManifestLimit, list, err)) return std::nullopt;
  std::string problem;
  const std::optional<IndexRef> ref = ReadIndexRef(list, problem);
  Sha256Value sha{};
  if (!ref || bytes.size() != ref->size || !Sha256Of(bytes, sha) || sha != ref->sha256) return std::nullopt;
  try {
    return ReadIndex(bytes, path);
  } catch (const IndexError&) {
    return std::nullopt;
  }
}

void KeepInstalledIndex(const std::string& installedListPath, std::span<const uint8_t> bytes) {
  const std::filesystem::path path = PathFromUtf8(InstalledIndexPath(installedListPath));
  int err = 0;
  if (bytes.empty()) {
    RemoveFile(path, err);
    return;
  }
  DurableStep step{};
  WriteFileDurably(path, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, err, step);
}
