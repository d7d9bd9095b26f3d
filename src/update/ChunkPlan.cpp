#include "update/ChunkPlan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "chunk/Chunker.h"
#include "platform/ByteFeed.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/GameFolder.h"
#include "platform/Utf.h"
#include "manifest/Paths.h"
#include "update/ResumeArea.h"

namespace {

// Chunks of an old copy that may wait for their names, and how much of a
// copy is named before the naming moves to a thread of its own.
constexpr size_t kNamingLag = 8;
constexpr uint64_t kInlineNaming = 8u << 20;

struct IdHash {
  size_t operator()(const Sha256Value& v) const {
    size_t h;
    std::memcpy(&h, v.data(), sizeof h);
    return h;
  }
};

// The game-folder path of a list path, or "" when it is not one the
// launcher may touch.
std::string FolderPathOf(std::u16string_view manifestPath) {
  if (!IsSafeManifestPath(manifestPath)) return {};
  return GenericPathToUtf8(ToFsPath(manifestPath));
}

class Planner {
 public:
  Planner(const Index& index, const WorkList& list, const GameFolder& folder, ResumeArea& area,
          std::span<const std::string> seeds, const Index* installed, ChunkPlan& plan)
      : index_(index), list_(list), folder_(folder), area_(area), seeds_(seeds), installed_(installed), plan_(plan) {}

  bool Run(std::string& problem);

 private:
  uint32_t LocalFile(const std::string& path) {
    const auto [it, added] = localIndex_.emplace(path, static_cast<uint32_t>(plan_.localFiles.size()));
    if (added) plan_.localFiles.push_back(path);
    return it->second;
  }
  void FromArea();
  void FromOldCopies();
  bool AsInstalled(const std::string& path, size_t owner);
  void FromCurrentFiles();
  bool ReadExtents(const std::vector<ChunkExtent>& extents, std::vector<uint8_t>& out);
  void MoveSharedOldChunksToArea();
  void MakeGroups();

  const Index& index_;
  const WorkList& list_;
  const GameFolder& folder_;
  ResumeArea& area_;
  std::span<const std::string> seeds_;
  const Index* installed_;
  std::unordered_map<std::string, uint32_t> installedByPath_;  // folder path: installed_ file
  ChunkPlan& plan_;
  std::vector<size_t> entries_;  // list position of each target
  std::unordered_map<Sha256Value, uint32_t, IdHash> byId_;
  std::unordered_map<std::string, uint32_t> localIndex_;
  // Local chunks found only in the old copy of a target: which target.
  std::unordered_map<uint32_t, size_t> oldCopyOwner_;
  std::unordered_map<uint32_t, size_t> firstUser_;
  std::unordered_map<uint32_t, bool> sharedUse_;
};

bool Planner::Run(std::string& problem) {
  std::unordered_map<std::string_view, uint32_t> byPath;
  for (uint32_t i = 0; i < index_.files.size(); ++i) byPath.emplace(index_.files[i].path, i);
  for (size_t k = 0; k < list_.size() && !list_[k].path.empty(); ++k) {
    const File& e = list_[k];
    if (e.size == 0) continue;
    const auto found = byPath.find(Utf16ToUtf8(e.path));
    if (found == byPath.end()) {
      problem = "the chunk index does not list " + Utf16ToUtf8(e.path);
      return false;
    }
    const FileEntry& f = index_.files[found->second];
    if (e.unpacked >= 0 && static_cast<uint64_t>(e.unpacked) != f.size) {
      problem = "the chunk index gives " + Utf16ToUtf8(e.path) + " another size than the update list";
      return false;
    }
    if (FolderPathOf(e.path).empty()) {
      problem = Utf16ToUtf8(e.path) + " is not a path beneath the game folder";
      return false;
    }
    entries_.push_back(k);
    plan_.targets.push_back(found->second);
  }
  for (size_t t = 0; t < plan_.targets.size(); ++t)
    for (const Slice& s : index_.SlicesOf(index_.files[plan_.targets[t]])) {
      if (plan_.chunks.emplace(s.chunk, PlannedChunk{}).second) {
        byId_.emplace(index_.chunks[s.chunk].id, s.chunk);
        firstUser_[s.chunk] = t;
      } else if (firstUser_[s.chunk] != t) {
        sharedUse_[s.chunk] = true;
      }
    }
  FromArea();
  FromOldCopies();
  FromCurrentFiles();
  MoveSharedOldChunksToArea();
  MakeGroups();
  for (const auto& [c, p] : plan_.chunks)
    if (p.home == ChunkHome::Fetch) plan_.fetchBytes += index_.chunks[c].packedBytes;
  for (uint32_t f : plan_.targets)
    for (const Slice& s : index_.SlicesOf(index_.files[f]))
      if (plan_.chunks[s.chunk].home != ChunkHome::Fetch) plan_.reusedBytes += s.length;
  return true;
}

// Chunks an earlier run kept: each is checked against its name (a power
// loss may have cut it); what this list does not need goes.
void Planner::FromArea() {
  std::vector<uint8_t> bytes;
  for (const Sha256Value& id : area_.Kept()) {
    const auto found = byId_.find(id);
    Sha256Value actual{};
    if (found != byId_.end() && area_.Read(id, bytes, index_.chunks[found->second].bytes) && Sha256Of(bytes, actual) &&
        actual == id) {
      plan_.chunks[found->second].home = ChunkHome::Area;
      continue;
    }
    area_.Remove(id);
  }
}

// A file cut on its own is cut the same way here: the old copy at its path
// yields every chunk an edit left alone, wherever the edit moved it; a file
// the list no longer names (moved or renamed away) yields the chunks of its
// content under the new name.
void Planner::FromOldCopies() {
  std::vector<uint8_t> buffer(1 << 20);
  FeedBufferPool chunks(index_.params.max);
  // owner: the target the old copy belongs to (it goes at that target's
  // commit), or SIZE_MAX for a seed that stays until the run ends.
  auto cut = [&](const std::string& path, size_t owner) {
    if (AsInstalled(path, owner)) return;
    int err = 0;
    const UniqueFd fd = folder_.OpenForReading(path, err);
    if (!fd.Valid()) return;
    const uint32_t file = LocalFile(path);
    // Once a copy proves large its chunks are named on a thread of their own while
    // the cutting reads on: the two take about as long. The chunks follow
    // each other, so the namer knows each one's offset.
    struct Named {
      uint64_t offset;
      uint32_t size;
      Sha256Value id;
    };
    std::vector<Named> named;
    uint64_t next = 0;
    auto name = [&](const char* p, size_t n) {
      Named c{next, static_cast<uint32_t>(n), {}};
      next += n;
      if (Sha256Of(std::span(reinterpret_cast<const uint8_t*>(p), n), c.id)) named.push_back(c);
    };
    ByteFeed namer(name, kNamingLag, kInlineNaming);
    StreamChunker chunker(index_.params, [&](uint64_t, std::span<const uint8_t> chunk) {
      namer.Push(reinterpret_cast<const char*>(chunk.data()), chunk.size(), chunks);
    });
    for (;;) {
      const int64_t got = FileRead(fd, buffer.data(), buffer.size(), err);
      if (got <= 0) break;
      chunker.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
    }
    chunker.Finish();
    namer.Finish();
    for (const Named& c : named) {
      const auto found = byId_.find(c.id);
      if (found == byId_.end()) continue;
      PlannedChunk& p = plan_.chunks[found->second];
      if (p.home != ChunkHome::Fetch) continue;
      p.home = ChunkHome::Local;
      p.extents = {{file, c.offset, 0, c.size}};
      if (owner != SIZE_MAX) oldCopyOwner_[found->second] = owner;
    }
  };
  if (installed_)
    for (uint32_t i = 0; i < installed_->files.size(); ++i)
      if (std::string path = FolderPathOf(Utf8ToUtf16(installed_->files[i].path)); !path.empty())
        installedByPath_.emplace(std::move(path), i);
  for (size_t t = 0; t < plan_.targets.size(); ++t)
    if (index_.files[plan_.targets[t]].flags & kFileCutAlone) cut(FolderPathOf(list_[entries_[t]].path), t);
  for (const std::string& seed : seeds_) cut(seed, SIZE_MAX);
}

// The chunks of the copy at path as the installed index gives them, when it
// names the path and the copy still has that size; its whole chunks are
// then taken from where it places them, unread.
bool Planner::AsInstalled(const std::string& path, size_t owner) {
  const auto known = installedByPath_.find(path);
  if (known == installedByPath_.end()) return false;
  const FileEntry& f = installed_->files[known->second];
  int err = 0;
  const UniqueFd fd = folder_.OpenForReading(path, err);
  uint8_t probe = 0;
  // Its last byte where the index puts it, and nothing after it.
  if (!fd.Valid() || (f.size > 0 && FileReadAt(fd, &probe, 1, f.size - 1, err) != 1) ||
      FileReadAt(fd, &probe, 1, f.size, err) != 0)
    return false;
  const uint32_t file = LocalFile(path);
  uint64_t at = 0;
  for (const Slice& s : installed_->SlicesOf(f)) {
    const ChunkEntry& c = installed_->chunks[s.chunk];
    const auto found = byId_.find(c.id);
    if (s.offset == 0 && s.length == c.bytes && found != byId_.end()) {
      PlannedChunk& p = plan_.chunks[found->second];
      if (p.home == ChunkHome::Fetch && index_.chunks[found->second].bytes == c.bytes) {
        p.home = ChunkHome::Local;
        p.extents = {{file, at, 0, c.bytes}};
        p.described = true;
        if (owner != SIZE_MAX) oldCopyOwner_[found->second] = owner;
      }
    }
    at += s.length;
  }
  return true;
}

bool Planner::ReadExtents(const std::vector<ChunkExtent>& extents, std::vector<uint8_t>& out) {
  uint32_t open = UINT32_MAX;
  UniqueFd fd;
  for (const ChunkExtent& e : extents) {
    int err = 0;
    if (e.file != open) {
      fd = folder_.OpenForReading(plan_.localFiles[e.file], err);
      open = e.file;
    }
    if (!fd.Valid() || FileReadAt(fd, out.data() + e.chunkOffset, e.length, e.fileOffset, err) != e.length) return false;
  }
  return true;
}

// Files the check found current hold slices of chunks: a chunk whose
// slices there cover it whole is read from them (a moved or duplicated
// file, a small file packed with others), once it matches its name.
void Planner::FromCurrentFiles() {
  std::vector<bool> isTarget(index_.files.size());
  for (uint32_t f : plan_.targets) isTarget[f] = true;
  std::map<uint32_t, std::vector<ChunkExtent>> candidates;
  for (uint32_t i = 0; i < index_.files.size(); ++i) {
    const FileEntry& f = index_.files[i];
    if (isTarget[i] || (f.flags & kFileSelf)) continue;
    std::string path;
    uint64_t at = 0;
    for (const Slice& s : index_.SlicesOf(f)) {
      const auto p = plan_.chunks.find(s.chunk);
      if (p != plan_.chunks.end() && p->second.home == ChunkHome::Fetch) {
        if (path.empty()) path = FolderPathOf(Utf8ToUtf16(f.path));
        if (path.empty()) break;
        candidates[s.chunk].push_back({LocalFile(path), at, s.offset, s.length});
      }
      at += s.length;
    }
  }
  std::vector<uint8_t> bytes;
  for (auto& [c, extents] : candidates) {
    std::sort(extents.begin(), extents.end(),
              [](const ChunkExtent& a, const ChunkExtent& b) { return a.chunkOffset < b.chunkOffset; });
    // The fewest extents that cover the chunk from its first byte to its last.
    std::vector<ChunkExtent> chosen;
    uint32_t covered = 0;
    const uint32_t size = index_.chunks[c].bytes;
    for (size_t i = 0; i < extents.size() && covered < size;) {
      size_t best = SIZE_MAX;
      for (; i < extents.size() && extents[i].chunkOffset <= covered; ++i)
        if (extents[i].chunkOffset + extents[i].length > covered &&
            (best == SIZE_MAX || extents[i].chunkOffset + extents[i].length > extents[best].chunkOffset + extents[best].length))
          best = i;
      if (best == SIZE_MAX) break;
      ChunkExtent e = extents[best];
      const uint32_t skip = covered - e.chunkOffset;
      e.fileOffset += skip;
      e.chunkOffset = covered;
      e.length -= skip;
      chosen.push_back(e);
      covered = e.chunkOffset + e.length;
    }
    if (covered < size) continue;
    bytes.assign(size, 0);
    Sha256Value id{};
    if (!ReadExtents(chosen, bytes) || !Sha256Of(bytes, id) || id != index_.chunks[c].id) continue;
    PlannedChunk& p = plan_.chunks[c];
    p.home = ChunkHome::Local;
    p.extents = std::move(chosen);
  }
}

// The old copy of a file goes when that file is committed: a chunk only it
// holds and another file needs is kept in the area first.
void Planner::MoveSharedOldChunksToArea() {
  std::vector<uint8_t> bytes;
  for (const auto& [c, owner] : oldCopyOwner_) {
    if (!sharedUse_[c] && firstUser_[c] == owner) continue;
    PlannedChunk& p = plan_.chunks[c];
    bytes.assign(index_.chunks[c].bytes, 0);
    int err = 0;
    // The area keeps a chunk under its name: one the installed index only
    // describes is read and checked first.
    Sha256Value id{};
    const bool read = ReadExtents(p.extents, bytes) && (!p.described || (Sha256Of(bytes, id) && id == index_.chunks[c].id));
    p.home = read && area_.Put(index_.chunks[c].id, bytes, err) ? ChunkHome::Area : ChunkHome::Fetch;
    p.extents.clear();
    p.described = false;
  }
}

void Planner::MakeGroups() {
  uint64_t bytes = 0;
  uint32_t group = 0;
  std::unordered_set<uint32_t> assigned;
  plan_.groupFetch.emplace_back();
  for (size_t t = 0; t < plan_.targets.size(); ++t) {
    for (const Slice& s : index_.SlicesOf(index_.files[plan_.targets[t]])) {
      PlannedChunk& p = plan_.chunks[s.chunk];
      if (p.home == ChunkHome::Fetch && assigned.insert(s.chunk).second) {
        plan_.groupFetch[group].push_back(s.chunk);
        bytes += index_.chunks[s.chunk].bytes;
      }
      p.lastGroup = group;
    }
    if (bytes >= kGroupBytes || t + 1 == plan_.targets.size()) {
      plan_.groupEnd.push_back(t + 1);
      if (t + 1 < plan_.targets.size()) {
        plan_.groupFetch.emplace_back();
        ++group;
        bytes = 0;
      }
    }
  }
  if (plan_.groupEnd.empty()) plan_.groupFetch.clear();
}

}  // namespace

bool MakeChunkPlan(const Index& index, const WorkList& list, const GameFolder& folder, ResumeArea& area,
                   std::span<const std::string> seeds, const Index* installed, ChunkPlan& plan,
                   std::string& problem) {
  plan = ChunkPlan{};
  Planner planner(index, list, folder, area, seeds, installed, plan);
  return planner.Run(problem);
}
