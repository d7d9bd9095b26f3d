/*
 * Keeps fetched chunks on disk between runs, as records appended to numbered segment files and
 * found through an in-memory map from id to segment, offset and size. Open rebuilds that map by
 * scanning the folder, so no separate index is written. Put appends to one staged segment, whose
 * chunks become readable only after Seal commits it. Each segment counts its live chunks, and its
 * file is deleted when Forget takes the last one, except while it is still being written.
 */
#include "update/ResumeArea.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "chunk/Limits.h"
#include "platform/Files.h"

namespace {

constexpr size_t kRecordHead = 32 + 4;
// A segment is closed at this size: the area gives disk back a segment at
// a time, and a segment is one file to create and remove.
constexpr uint64_t kSegmentBytes = 32u << 20;
constexpr std::string_view kSegmentSuffix = ".seg";

// The number of a segment's own name ("17.seg"), or nothing.
std::optional<uint32_t> SegmentNumber(std::string_view name) {
  // "17.seg" gives 17. ".seg", "17a.seg" and a number too large for 32 bits give nothing, since
  // the digits must fill the whole name and fit.
  if (!name.ends_with(kSegmentSuffix)) return std::nullopt;
  name.remove_suffix(kSegmentSuffix.size());
  uint32_t n = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), n);
  if (name.empty() || r.ec != std::errc() || r.ptr != name.data() + name.size()) return std::nullopt;
  return n;
}

}  // namespace

size_t ResumeArea::IdHash::operator()(const Sha256Value& v) const {
  // The id is already a SHA-256 digest, so its leading bytes are spread evenly enough to serve as
  // the hash without further mixing.
  size_t h;
  std::memcpy(&h, v.data(), sizeof h);
  return h;
}

ResumeArea::ResumeArea(const GameFolder& folder) : folder_(folder), name_(StagingName("chunks")) {}

ResumeArea::~ResumeArea() {
  // A run that ends without giving the area back (a failure, Close) keeps
  // what it fetched for the next one.
  int err = 0;
  Seal(err);
}

bool ResumeArea::Open(int& err) {
  size_t failed = 0;
  const std::string folders[] = {name_};
  if (!folder_.MakeFolders(folders, failed, err)) return false;
  for (const std::string& name : folder_.ListFiles(name_)) {
    const std::optional<uint32_t> number = SegmentNumber(name);
    if (!number && !IsStagingName(name)) {  // not the area's (an older form of it)
      int ignored = 0;
      folder_.RemoveFile(name_ + "/" + name, ignored);
      continue;
    }
    // New segments must not reuse a name on disk: with 3.seg and 17.seg present, the next one is
    // at least 18. Files with a staging name carry no number but are scanned all the same.
    if (number && *number >= nextNumber_) nextNumber_ = *number + 1;
    segments_.push_back({name_ + "/" + name, 0});
    Scan(static_cast<uint32_t>(segments_.size() - 1));
  }
  return true;
}

// The segment's whole records; a record cut short (a killed run's last)
// ends it.
void ResumeArea::Scan(uint32_t segment) {
  int err = 0;
  const UniqueFd fd = folder_.OpenForReading(segments_[segment].path, err);
  uint64_t at = 0;
  uint8_t head[kRecordHead];
  while (fd.Valid() && FileReadAt(fd, head, kRecordHead, at, err) == static_cast<int64_t>(kRecordHead)) {
    // Little-endian, as Put writes it: bytes 232, 3, 0, 0 mean 1000. The top byte is cast first
    // because shifting it as a signed int could reach the sign bit.
    const uint32_t size = head[32] | head[33] << 8 | head[34] << 16 | static_cast<uint32_t>(head[35]) << 24;
    uint8_t last = 0;
    // Reading just the last byte shows that the record is whole without loading it. A 1000-byte
    // chunk in the first record starts at 36, so byte 1035 must exist and the next head lies at
    // 1036.
    if (size == 0 || size > kMaxChunkBytes || FileReadAt(fd, &last, 1, at + kRecordHead + size - 1, err) != 1) break;
    Sha256Value id;
    std::memcpy(id.data(), head, 32);
    Forget(id);
    chunks_[id] = {segment, at + kRecordHead, size};
    ++segments_[segment].live;
    at += kRecordHead + size;
  }
  if (segments_[segment].live == 0) DropSegment(segment);
}

std::vector<Sha256Value> ResumeArea::Kept() const {
  std::vector<Sha256Value> ids;
  ids.reserve(chunks_.size());
  for (const auto& [id, place] : chunks_) ids.push_back(id);
  return ids;
}

bool ResumeArea::Put(const Sha256Value& id, std::span<const uint8_t> bytes, int& err) {
  if (bytes.empty() || bytes.size() > kMaxChunkBytes) {
    // False with err at 0 marks a refusal, not a system error.
    err = 0;
    return false;
  }
  if (!stage_) {
    auto stage = std::make_unique<StagedFile>();
    if (!stage->Create(folder_, name_ + "/" + std::to_string(nextNumber_) + std::string(kSegmentSuffix), false, err))
      return false;
    stage_ = std::move(stage);
    writing_ = static_cast<uint32_t>(segments_.size());
    // The final path is noted already, so a successful commit changes nothing here. Places hold
    // indexes into this list, so entries stay even after their file is dropped.
    segments_.push_back({stage_->TargetPath(), 0});
    ++nextNumber_;
    written_ = 0;
  }
  uint8_t head[kRecordHead];
  std::memcpy(head, id.data(), 32);
  const auto size = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) head[32 + i] = static_cast<uint8_t>(size >> (8 * i));
  if (stage_->Write(head, kRecordHead, err) != kRecordHead || stage_->Write(bytes.data(), size, err) != size) return false;
  Forget(id);
  chunks_[id] = {writing_, written_ + kRecordHead, size};
  ++segments_[writing_].live;
  written_ += kRecordHead + size;
  // The chunk that fills the segment also seals it. If that commit fails, false means this chunk
  // and the others in the segment are gone from the map.
  if (written_ >= kSegmentBytes) return Seal(err);
  return true;
}

bool ResumeArea::Seal(int& err) {
  if (!stage_) return true;
  std::unique_ptr<StagedFile> stage = std::move(stage_);
  const uint32_t segment = writing_;
  // From here the segment no longer counts as being written, so ReadAt will accept its chunks.
  writing_ = UINT32_MAX;
  StagedFile* const stages[] = {stage.get()};
  size_t failed = 0;
  if (CommitStaged(stages, failed, err)) return true;
  // Discarded with what it held: those chunks are fetched again.
  for (auto it = chunks_.begin(); it != chunks_.end();)
    it = it->second.segment == segment ? chunks_.erase(it) : std::next(it);
  segments_[segment].live = 0;
  return false;
}

bool ResumeArea::ReadAt(const Sha256Value& id, uint8_t* out, uint32_t n, uint32_t offset, std::string& where,
                        int& err) {
  const auto found = chunks_.find(id);
  // The sum is made in 64 bits so that a large offset cannot wrap past the size check.
  if (found == chunks_.end() || found->second.segment == writing_ || uint64_t{offset} + n > found->second.size) {
    where = name_;
    err = 0;
    return false;
  }
  const Place& place = found->second;
  where = segments_[place.segment].path;
  // One descriptor is kept open, so successive reads from the same segment open it once.
  if (reading_ != place.segment || !readFd_.Valid()) {
    readFd_ = folder_.OpenForReading(where, err);
    reading_ = place.segment;
    if (!readFd_.Valid()) return false;
  }
  const int64_t got = FileReadAt(readFd_, out, n, place.offset + offset, err);
  if (got == static_cast<int64_t>(n)) return true;
  // A short read is not a system error, so err is cleared to tell the two apart.
  if (got >= 0) err = 0;
  return false;
}

bool ResumeArea::Read(const Sha256Value& id, std::vector<uint8_t>& out, uint64_t size) {
  const auto found = chunks_.find(id);
  if (found == chunks_.end() || found->second.size != size) return false;
  out.resize(size);
  std::string where;
  int err = 0;
  return ReadAt(id, out.data(), static_cast<uint32_t>(size), 0, where, err);
}

void ResumeArea::Forget(const Sha256Value& id) {
  const auto found = chunks_.find(id);
  if (found == chunks_.end()) return;
  const uint32_t segment = found->second.segment;
  chunks_.erase(found);
  if (segments_[segment].live > 0 && --segments_[segment].live == 0 && segment != writing_) DropSegment(segment);
}

void ResumeArea::Remove(const Sha256Value& id) { Forget(id); }

void ResumeArea::DropSegment(uint32_t segment) {
  // The cached descriptor is let go before its file is removed.
  if (reading_ == segment) {
    readFd_ = UniqueFd();
    reading_ = UINT32_MAX;
  }
  int err = 0;
  folder_.RemoveFile(segments_[segment].path, err);
}

void ResumeArea::RemoveAll() {
  stage_.reset();  // an unsealed segment is discarded with its stage
  writing_ = UINT32_MAX;
  readFd_ = UniqueFd();
  reading_ = UINT32_MAX;
  chunks_.clear();
  segments_.clear();
  int err = 0;
  for (const std::string& name : folder_.ListFiles(name_)) folder_.RemoveFile(name_ + "/" + name, err);
  folder_.RemoveEmptyFolder(name_, err);
}
