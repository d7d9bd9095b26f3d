#include "update/InstalledIndex.h"

#include <vector>

#include "chunk/Limits.h"
#include "manifest/ChunkIndexRef.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "update/Transfer.h"

namespace {

// The file at path when it is a regular file of at most limit bytes.
bool ReadBounded(const std::string& path, uint64_t limit, std::vector<uint8_t>& out) {
  out.clear();
  int err = 0;
  const UniqueFd fd = OpenRegularFileForReading(PathFromUtf8(path), err);
  if (!fd.Valid()) return false;
  std::vector<uint8_t> piece(1 << 16);
  for (;;) {
    const int64_t n = FileRead(fd, piece.data(), piece.size(), err);
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<uint64_t>(n) > limit) return false;
    out.insert(out.end(), piece.begin(), piece.begin() + n);
  }
}

}  // namespace

std::string InstalledIndexPath(const std::string& installedListPath) {
  const size_t slash = installedListPath.find_last_of("/\\");
  return installedListPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + std::string(kInstalledIndexName);
}

std::optional<Index> TakeInstalledIndex(const std::string& installedListPath) {
  const std::string path = InstalledIndexPath(installedListPath);
  std::vector<uint8_t> list, bytes;
  const bool read = ReadBounded(path, kMaxIndexBytes, bytes);
  // Gone before anything is committed. One that cannot be removed costs a
  // later run no more than a rebuild: every file built from it is checked
  // whole.
  int err = 0;
  RemoveFile(PathFromUtf8(path), err);
  // The installed list is one the launcher accepted, within the same bound.
  if (!read || !ReadBounded(installedListPath, kManifestLimit, list)) return std::nullopt;
  std::string problem;
  const std::optional<IndexRef> ref = ReadIndexRef(list, problem);
  Sha256Value sha{};
  Sha256Digest d;
  if (!ref || bytes.size() != ref->size || !d.Init() || !d.Update(bytes.data(), bytes.size()) || !d.Final(sha) ||
      sha != ref->sha256)
    return std::nullopt;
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
