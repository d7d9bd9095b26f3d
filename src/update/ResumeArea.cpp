#include "update/ResumeArea.h"

#include "platform/Files.h"
#include "manifest/ChunkIndexRef.h"

std::string ResumeArea::PathOf(const Sha256Value& id) const { return name_ + "/" + Sha256Hex(id); }

bool ResumeArea::Open(int& err) {
  size_t failed = 0;
  const std::string folders[] = {name_};
  if (!folder_.MakeFolders(folders, failed, err)) return false;
  folder_.RemoveStagingFiles(name_);
  return true;
}

std::vector<Sha256Value> ResumeArea::Kept() const {
  std::vector<Sha256Value> ids;
  for (const std::string& name : folder_.ListFiles(name_))
    if (const auto id = ParseSha256Hex(name)) ids.push_back(*id);
  return ids;
}

bool ResumeArea::Put(const Sha256Value& id, std::span<const uint8_t> bytes, int& err) {
  StagedFile stage;
  if (!stage.Create(folder_, PathOf(id), false, err)) return false;
  if (stage.Write(bytes.data(), bytes.size(), err) != bytes.size()) return false;
  StagedFile* const stages[] = {&stage};
  size_t failed = 0;
  return CommitStaged(stages, failed, err);
}

UniqueFd ResumeArea::OpenChunk(const Sha256Value& id, int& err) const { return folder_.OpenForReading(PathOf(id), err); }

bool ResumeArea::Read(const Sha256Value& id, std::vector<uint8_t>& out, uint64_t size) const {
  int err = 0;
  const UniqueFd fd = OpenChunk(id, err);
  if (!fd.Valid()) return false;
  out.resize(size + 1);
  const int64_t got = FileReadAt(fd, out.data(), out.size(), 0, err);
  if (got != static_cast<int64_t>(size)) return false;
  out.resize(size);
  return true;
}

void ResumeArea::Remove(const Sha256Value& id) {
  int err = 0;
  folder_.RemoveFile(PathOf(id), err);
}

void ResumeArea::RemoveAll() {
  int err = 0;
  for (const std::string& name : folder_.ListFiles(name_)) folder_.RemoveFile(name_ + "/" + name, err);
  folder_.RemoveEmptyFolder(name_, err);
}
