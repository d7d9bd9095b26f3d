#pragma once
// Verified chunks kept in the game folder between runs, so that a run that
// was interrupted (network loss, Close, kill -9, power loss) does not fetch
// them again. One folder with a staging name (no update list can name it),
// one file per chunk named by its SHA-256 holding its decoded bytes. The
// bytes are written without a flush: after a power loss a file may hold
// less than it should, so a chunk kept by an earlier run is checked against
// its name before it is used.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "platform/GameFolder.h"

class ResumeArea {
 public:
  explicit ResumeArea(const GameFolder& folder) : folder_(folder), name_(StagingName("chunks")) {}
  const std::string& Name() const { return name_; }

  // Makes the folder (never through a link) and removes the writes a killed
  // run left unfinished in it.
  bool Open(int& err);
  // The chunks kept: their names that are chunk names.
  std::vector<Sha256Value> Kept() const;
  // Keeps a chunk's bytes (replacing a kept copy).
  bool Put(const Sha256Value& id, std::span<const uint8_t> bytes, int& err);
  UniqueFd OpenChunk(const Sha256Value& id, int& err) const;
  // Reads the kept chunk whole, when it holds exactly `size` bytes.
  bool Read(const Sha256Value& id, std::vector<uint8_t>& out, uint64_t size) const;
  void Remove(const Sha256Value& id);
  // Gives the whole area back (every file, then the folder).
  void RemoveAll();

 private:
  std::string PathOf(const Sha256Value& id) const;

  const GameFolder& folder_;
  std::string name_;
};
