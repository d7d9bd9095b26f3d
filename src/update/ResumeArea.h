#pragma once
// Verified chunks kept in the game folder between runs, so that a run that
// was interrupted (network loss, Close, kill -9, power loss) does not fetch
// them again. One folder with a staging name (no update list can name it)
// holding segment files: each is a run of records, a chunk's SHA-256 (32
// bytes), its size (4 bytes, little-endian) and its decoded bytes, appended
// as chunks arrive. One file per chunk would cost a create, a rename and a
// remove for every chunk (on a file system that discards freed blocks the
// remove alone waits for the disk); a segment costs them once for many.
//
// A segment is written under a staging name and renamed to its own once
// complete; one that a killed run left half-written is read as far as its
// records are whole. Nothing is flushed: after a power loss a record may
// hold less than it says, so every kept chunk is checked against its name
// before it is used.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Digest.h"
#include "platform/GameFolder.h"

class ResumeArea {
 public:
  explicit ResumeArea(const GameFolder& folder);
  ~ResumeArea();
  ResumeArea(const ResumeArea&) = delete;
  ResumeArea& operator=(const ResumeArea&) = delete;
  const std::string& Name() const { return name_; }

  // Makes the folder (never through a link) and reads what earlier runs
  // kept in it.
  bool Open(int& err);
  // The chunks kept (by earlier runs and by this one).
  std::vector<Sha256Value> Kept() const;
  // Keeps a chunk's bytes (a second copy of a kept chunk replaces it).
  bool Put(const Sha256Value& id, std::span<const uint8_t> bytes, int& err);
  // Closes the segment being written, so that what it holds can be read
  // (and survives this run when it ends without giving the area back).
  bool Seal(int& err);
  // Reads n bytes at offset of a kept chunk in a sealed segment; where
  // receives the segment's name for a message. False with err (0: the
  // segment is shorter than it was).
  bool ReadAt(const Sha256Value& id, uint8_t* out, uint32_t n, uint32_t offset, std::string& where, int& err);
  // Reads the kept chunk whole, when it holds exactly `size` bytes.
  bool Read(const Sha256Value& id, std::vector<uint8_t>& out, uint64_t size);
  // Forgets the chunk; a segment that no longer holds a chunk anyone
  // needs is removed.
  void Remove(const Sha256Value& id);
  // Gives the whole area back (every file, then the folder).
  void RemoveAll();

 private:
  struct IdHash {
    size_t operator()(const Sha256Value& v) const;
  };
  struct Segment {
    std::string path;  // relative to the game folder
    size_t live = 0;   // chunks in it not yet removed
  };
  struct Place {
    uint32_t segment = 0;
    uint64_t offset = 0;  // of the chunk's bytes in the segment
    uint32_t size = 0;
  };
  void Scan(uint32_t segment);
  void Forget(const Sha256Value& id);
  void DropSegment(uint32_t segment);

  const GameFolder& folder_;
  std::string name_;
  std::vector<Segment> segments_;
  std::unordered_map<Sha256Value, Place, IdHash> chunks_;
  // The segment being written: its number, its stage, how far it reaches.
  uint32_t writing_ = UINT32_MAX;
  std::unique_ptr<StagedFile> stage_;
  uint64_t written_ = 0;
  uint32_t nextNumber_ = 0;
  // The segment last read from, kept open for the next slice.
  uint32_t reading_ = UINT32_MAX;
  UniqueFd readFd_;
};
