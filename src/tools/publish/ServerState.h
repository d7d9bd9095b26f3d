#pragma once
// publish's own records in the server root, in the folder kStateFolder (a
// dot name: the shipped nginx block serves no such name): the lock that
// keeps one run at a time on a root, and what each .bz2 was made from.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/GameFolder.h"

inline constexpr char kStateFolder[] = ".publish";

// Held for a whole run. Take() waits for nobody: when another run holds the
// root it throws PublishError saying which (process, host, start time).
class RootLock {
 public:
  static RootLock Take(const std::filesystem::path& root);
  RootLock(RootLock&&) = default;

 private:
  explicit RootLock(GameFolder folder) : folder_(std::move(folder)) {}
  GameFolder folder_;
};

// The identity of a .bz2 as publish left it, and the SHA-256 of the
// content it is the compression of. A .bz2 is reused only when the file on
// disk is still exactly the one recorded (size, modification time and, on
// POSIX, inode: a rename or a copy changes them) and the source's SHA-256
// equals the recorded one.
struct CompressedRecord {
  std::array<uint8_t, 32> sourceSha256{};
  uint64_t bytes = 0;
  int64_t modified = 0;  // the file system's modification time, in its own ticks
  uint64_t inode = 0;    // 0 where the system has none to give

  bool SameFile(const CompressedRecord& other) const {
    return bytes == other.bytes && modified == other.modified && inode == other.inode;
  }
};

// The identity of the file at path (sourceSha256 left zero); nullopt when
// it is not there or not a regular file.
std::optional<CompressedRecord> StatCompressed(const std::filesystem::path& path);

// By manifest path. An absent or unreadable record file gives an empty map:
// every .bz2 is then made again, which is never wrong.
std::map<std::string, CompressedRecord> ReadCompressedRecords(const std::filesystem::path& root);
// Replaces the record file in one step (temporary file, flush, rename).
void WriteCompressedRecords(const std::filesystem::path& root, const std::map<std::string, CompressedRecord>& records);
