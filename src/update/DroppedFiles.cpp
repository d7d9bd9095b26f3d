#include "update/DroppedFiles.h"

#include <algorithm>
#include <functional>

#include "platform/Digest.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/FrontEnd.h"
#include "platform/GameFolder.h"
#include "platform/Utf.h"
#include "manifest/Paths.h"
#include "manifest/StateFile.h"

namespace {

// The copy was written by this launcher: a damaged one only means that no
// file is removed this time, which is no news for the player.
class QuietWindowThread : public IWindowThread {
 public:
  explicit QuietWindowThread(IWindowThread& ui) : ui_(ui) {}
  void RunAndWait(const std::function<void()>& call) override { ui_.RunAndWait(call); }
  void Post(std::function<void()> call) override { ui_.Post(std::move(call)); }
  void MessageBox(const std::u16string&, const std::u16string&, MsgIcon) override {}
  void ShowException(const std::u16string&) override {}
  void ExitProcess(int) override {}
  void Terminate() override {}

 private:
  IWindowThread& ui_;
};

// True when the file at relPath is a regular file (reached without a link)
// whose content has the entry's digests.
bool StillAsInstalled(const GameFolder& folder, const std::string& relPath, const File& entry) {
  int err = 0;
  const UniqueFd fd = folder.OpenForReading(relPath, err);
  if (!fd.Valid()) return false;
  Md5Digest md5;
  Sha256Digest sha256;
  if (!md5.Init() || !sha256.Init()) return false;
  std::vector<uint8_t> piece(65536);
  for (;;) {
    const int64_t n = FileRead(fd, piece.data(), piece.size(), err);
    if (n < 0) return false;
    if (n == 0) break;
    if (!md5.Update(piece.data(), static_cast<size_t>(n)) ||
        (entry.hasSha256 && !sha256.Update(piece.data(), static_cast<size_t>(n))))
      return false;
  }
  Md5Value m{};
  if (!md5.Final(m) || !std::equal(m.begin(), m.end(), entry.hash.begin())) return false;
  if (!entry.hasSha256) return true;
  Sha256Value s{};
  return sha256.Final(s) && std::equal(s.begin(), s.end(), entry.sha256.begin());
}

}  // namespace

std::string InstalledListPath(const std::string& launcherFolder, std::u16string_view gameExe) {
  std::string path = StateFilePath(launcherFolder, gameExe);
  path.resize(path.size() - std::string_view("data.dat").size());
  return path + std::string(kInstalledListName);
}

std::vector<std::u16string> RemoveDroppedFiles(const GameFolder& folder, const ManifestSet& previous,
                                               const ManifestSet& current, std::u16string_view keep) {
  std::vector<std::u16string> removed;
  ManifestSet kept;
  File self;
  self.path = std::u16string(keep);
  kept.insert(self);
  for (const File& entry : previous) {
    if (current.find(entry.path) || kept.find(entry.path) || !IsSafeManifestPath(entry.path)) continue;
    const std::string rel = GenericPathToUtf8(ToFsPath(entry.path));
    if (!StillAsInstalled(folder, rel, entry)) continue;
    // Through the folder the file lies in, opened beneath the game folder:
    // no link on the way can send the removal elsewhere.
    int err = 0;
    if (folder.RemoveFile(rel, err)) removed.push_back(entry.path);
  }
  return removed;
}

bool ReadInstalledList(const std::string& path, ManifestSet& out, std::vector<uint8_t>& bytes, IWindowThread& ui) {
  // The launcher writes only lists it accepted, each within the bound of every list.
  int err = 0;
  if (!ReadRegularFile(PathFromUtf8(path), UINT64_MAX, bytes, err)) return false;
  QuietWindowThread quiet(ui);
  File self;
  try {
    return ParseManifest(bytes, out, self, quiet, nullptr, false);
  } catch (const LauncherError&) {
    return false;
  }
}

void WriteInstalledList(const std::string& path, std::span<const uint8_t> list) {
  MakeStateFolder(path);
  WriteFileDurablyOrThrow(PathFromUtf8(path), list, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
