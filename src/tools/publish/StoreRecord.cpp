/*
 * Keeps the list of recent publishes in the chunk store and removes what they no longer need.
 * RecordPublish appends index names to a text file, oldest first, and PruneStore reads its tail to
 * decide which indexes stay and, through LoadIndex, which packs they name. Index files are named
 * by the SHA-256 of their bytes, so a name also serves as a check of the content. Damaged records
 * or indexes throw instead of being skipped, because pruning from a partial view would delete
 * packs still in use.
 */
#include "StoreRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "ChunkStore.h"
#include "FileOps.h"
#include "chunk/Limits.h"
#include "manifest/ManifestFormat.h"
#include "platform/Digest.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

const char kRecordName[] = "publishes";
// 65,536 bytes. A line takes 65 (64 digits and a line feed), so 1,008 full lines fit.
constexpr uint64_t kMaxRecordBytes = 64u << 10;

std::vector<uint8_t> ReadBounded(const fs::path& path, uint64_t limit) {
  UniqueFd fd = OpenForReading(path);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  while (size_t n = ReadSome(fd, buf, sizeof buf, path)) {
    // Checked before the append, so the buffer never grows past the limit. An oversized file
    // throws rather than being cut short.
    if (out.size() + n > limit)
      throw PublishError(path.string() + " is larger than the " + std::to_string(limit) + " bytes it may have");
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

fs::path PacksFolder(const fs::path& root) { return root / kStoreFolder / "packs"; }
fs::path IndexesFolder(const fs::path& root) { return root / kStoreFolder / "index"; }
fs::path IndexFile(const fs::path& root, const std::string& hex) { return IndexesFolder(root) / (hex + ".idx"); }
fs::path PackFile(const fs::path& root, const Sha256Bytes& name) { return PacksFolder(root) / (HexOf(name) + ".pack"); }

// Exactly 64 lower-case hex digits. Names from the record and the manifest pass through here
// before they become paths, so they cannot hold a separator or dots.
bool IsIndexName(std::string_view hex) {
  return hex.size() == 64 && IsLowerHex(hex);
}

Sha256Bytes Sha256Of(std::span<const uint8_t> bytes) {
  Sha256Digest d;
  Sha256Bytes out;
  if (!d.Init() || !d.Update(bytes.data(), bytes.size()) || !d.Final(out)) throw PublishError("SHA-256 failed");
  return out;
}

// Oldest publish first. A missing file gives an empty list, as before the first publish, but a
// malformed line throws.
std::vector<std::string> ReadRecord(const fs::path& root) {
  const fs::path path = root / kStoreFolder / kRecordName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  const std::vector<uint8_t> bytes = ReadBounded(path, kMaxRecordBytes);
  std::vector<std::string> names;
  std::string line;
  size_t lineNo = 0;
  // Runs one step past the last byte, so a final line without a line feed is still taken. After a
  // closing line feed that extra step sees an empty line, which is skipped.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\n') {
      line.push_back(static_cast<char>(bytes[i]));
      continue;
    }
    ++lineNo;
    if (!line.empty() && !IsIndexName(line))
      throw PublishError(path.string() + ": line " + std::to_string(lineNo) + " is not the name of an index");
    if (!line.empty()) names.push_back(line);
    line.clear();
  }
  return names;
}

// nullopt means only that the file is missing. One whose bytes do not match its name, or that does
// not parse, throws PublishError, so callers need not know IndexError.
std::optional<Index> LoadIndex(const fs::path& root, const std::string& hex) {
  const fs::path path = IndexFile(root, hex);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  const std::vector<uint8_t> bytes = ReadBounded(path, kMaxIndexBytes);
  if (HexOf(Sha256Of(bytes)) != hex) throw PublishError(path.string() + ": its bytes do not hash to its name");
  try {
    return ReadIndex(bytes, path.string());
  } catch (const IndexError& e) {
    throw PublishError(e.what());
  }
}

// A missing attribute reads as the empty text in pugixml, fails the check and gives the empty
// name, just as a malformed value does.
std::string IndexNameOf(pugi::xml_node root) {
  const std::string hex = root.attribute(files_xml::kIndexSha256).value();
  return IsIndexName(hex) ? hex : std::string();
}

void RecordPublish(const fs::path& root, const std::string& previousIndexHex, const std::string& indexHex) {
  std::vector<std::string> names = ReadRecord(root);
  // A run that put its files.xml in place but stopped before this line
  // still counts as a publish: its index is what launchers may hold.
  if (!previousIndexHex.empty() && (names.empty() || names.back() != previousIndexHex))
    names.push_back(previousIndexHex);
  // Publishing the same index again adds no line, so repeats do not push older publishes out. With
  // A, B recorded, previous B and new C give A, B, C; a second run with C leaves that unchanged.
  if (names.empty() || names.back() != indexHex) names.push_back(indexHex);
  if (names.size() > kRecordedPublishes) names.erase(names.begin(), names.end() - kRecordedPublishes);
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  WriteFileAtomically(root / kStoreFolder / kRecordName, text);
}

PruneResult PruneStore(const fs::path& root, unsigned keep) {
  if (keep < 2) throw PublishError("--prune keeps at least 2 publishes (the current one and the one before it)");
  std::vector<std::string> names = ReadRecord(root);
  // Keeps the newest names at the end: A, B, C with keep 2 leaves B, C. A keep above the recorded
  // count keeps them all.
  if (names.size() > keep) names.erase(names.begin(), names.end() - keep);
  const std::set<std::string> keptIndexes(names.begin(), names.end());
  std::set<std::string> keptPacks;
  // All kept indexes are loaded before anything is removed, so a missing or damaged one stops the
  // prune with the store untouched. A pack shared by several indexes stays while one kept index
  // names it.
  for (const std::string& hex : keptIndexes) {
    const std::optional<Index> index = LoadIndex(root, hex);
    if (!index) throw PublishError("not pruning: the recorded index " + IndexFile(root, hex).string() + " is missing");
    for (const PackEntry& p : index->packs) keptPacks.insert(HexOf(p.name) + ".pack");
  }
  PruneResult result;
  auto sweep = [&](const fs::path& folder, const char* suffix, const std::set<std::string>& kept, size_t& count) {
    std::error_code ec;
    // Collected first and removed after the loop, since whether a directory iterator notices
    // entries deleted during the walk is unspecified.
    std::vector<fs::path> gone;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = PathToUtf8(it->path().filename());
      // Only names this tool gives: 64 digits and the suffix.
      if (!name.ends_with(suffix) || !IsIndexName(name.substr(0, name.size() - std::strlen(suffix)))) continue;
      if (!kept.count(name)) gone.push_back(it->path());
    }
    // A folder that does not exist counts as empty.
    if (ec && !IsNotFound(ec.value())) ThrowErrno("read the folder", folder, ec.value());
    for (const fs::path& p : gone) {
      const uint64_t size = fs::file_size(p, ec);
      int err = 0;
      if (!RemoveFile(p, err)) ThrowErrno("remove", p, err);
      ++count;
      // A file whose size could not be read is still removed and counted, but adds no bytes.
      result.bytes += ec ? 0 : size;
    }
  };
  std::set<std::string> keptIndexFiles;
  for (const std::string& hex : keptIndexes) keptIndexFiles.insert(hex + ".idx");
  // Indexes first: a pack is never gone while an index naming it is there.
  sweep(IndexesFolder(root), ".idx", keptIndexFiles, result.indexes);
  sweep(PacksFolder(root), ".pack", keptPacks, result.packs);
  return result;
}
