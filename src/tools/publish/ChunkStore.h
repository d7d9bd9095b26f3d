#pragma once
// publish's chunk store: beside the .bz2 files, every file cut into
// content-defined chunks, each compressed with zstd once and kept in
// immutable packs under store/packs/, and one index per publish under
// store/index/, both named by the SHA-256 of their bytes and written once
// (temporary name, flush, rename), never rewritten. files.xml's root names
// the index; store/publishes records the indexes of the recent publishes,
// for reuse and for --prune. Layout: chunk/Index.h.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "chunk/Chunker.h"

// zstd level and sizes chosen with bench/chunk-store-bench.sh: levels 3 to
// 12 make nearly the same ratio on text-like data, 9 is a few per cent
// smaller than 3 on executables at a speed far above bzip2 -9's; 12 and up
// cost several times more for under one per cent.
inline constexpr int kStoreZstdLevel = 9;
// Files below this are cut together as one stream, in files.xml order, so
// that small files share chunks; larger ones are cut on their own.
inline constexpr uint64_t kSmallFileBytes = 256u << 10;
inline constexpr uint64_t kPackTargetBytes = 32u << 20;
// The publishes store/publishes remembers (for --prune at most this many).
inline constexpr unsigned kRecordedPublishes = 64;

// The default chunk sizes, doubled as often as a client of totalBytes needs
// to stay within half the chunks an index may hold (a client beyond about
// 32 GiB gets larger chunks rather than an index launchers refuse).
ChunkParams ChunkParamsFor(uint64_t totalBytes);

struct StoreFile {
  std::string manifestPath;  // files.xml's path text
  std::filesystem::path source;
  // Before the read: the size the scan found, which decides how the file
  // is cut. For Finish: the content bytes as the publish hashed them.
  uint64_t bytes = 0;
  std::array<uint8_t, 32> sha256{};  // of that content
  bool self = false;
  bool unchanged = false;  // same content as under this path in the previous files.xml
};

struct StoreSettings {
  unsigned jobs = 1;
  int zstdLevel = kStoreZstdLevel;
  ChunkParams params = kDefaultChunkParams;
  uint64_t smallFileBytes = kSmallFileBytes;
  uint64_t packTargetBytes = kPackTargetBytes;
};

struct StoreResult {
  std::string indexHex;  // store/index/<indexHex>.idx
  uint64_t indexBytes = 0;
  size_t chunks = 0, newChunks = 0, newPacks = 0;
  uint64_t newPackedBytes = 0;  // bytes of the packs this run wrote
  uint64_t contentBytes = 0;    // of the new chunks
};

// Writes the store objects for files (in files.xml order) from the bytes
// publish reads for the digests and the .bz2, so that a file is read once.
// A file of smallFileBytes or more is cut on its own, fed while it is read;
// the smaller ones are cut together as one stream in files.xml order, from
// their whole content handed over in any order. Chunks the indexes of
// recent publishes already hold (packs still present) are not compressed
// again; an unchanged file cut on its own keeps its chunks from the
// previous files.xml's index without being cut. Chunks are hashed and
// compressed on settings.jobs threads of the writer's own.
class ChunkStoreWriter {
 public:
  // Loads the recent publishes' chunks and starts the threads. Throws
  // PublishError for chunk sizes it cannot use.
  ChunkStoreWriter(const std::filesystem::path& root, std::vector<StoreFile> files, const std::string& previousIndexHex,
                   const StoreSettings& settings);
  ~ChunkStoreWriter();
  ChunkStoreWriter(const ChunkStoreWriter&) = delete;
  ChunkStoreWriter& operator=(const ChunkStoreWriter&) = delete;

  bool CutAlone(size_t file) const;
  // Whether a file cut on its own that is read only for its digests
  // should be cut while it is read: no chunks of an earlier publish are
  // there to keep for it.
  bool WantsWhileHashing(size_t file) const;

  // The content of one file cut on its own, in order, from one thread at a
  // time; Done after the last byte. A new feed of the same file starts it
  // afresh. Add throws the store's error once it has failed.
  class Feed {
   public:
    virtual ~Feed() = default;
    virtual void Add(const char* data, size_t size) = 0;
    virtual void Done() = 0;
  };
  std::unique_ptr<Feed> FeedAlone(size_t file);
  // The whole content of a file cut with the others, from any thread.
  void AddSmall(size_t file, std::vector<char> content);

  // Once every file was read: files as publish hashed them (bytes, sha256,
  // unchanged). A file cut on its own that was not fed and has no earlier
  // chunks to keep is read here. Writes the index and flushes everything
  // to the disk; returns the index's name and size. Throws PublishError
  // naming the file or object at fault; objects already renamed into place
  // stay (they are complete and named by content).
  StoreResult Finish(const std::vector<StoreFile>& files);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// After files.xml is in place: store/publishes gains indexHex (and
// previousIndexHex first, when a run that wrote it stopped before
// recording it).
void RecordPublish(const std::filesystem::path& root, const std::string& previousIndexHex, const std::string& indexHex);

struct PruneResult {
  size_t packs = 0, indexes = 0;
  uint64_t bytes = 0;
};

// Removes the packs and indexes that none of the last `keep` recorded
// publishes needs (keep >= 2: the current publish and the one before it,
// whose files.xml a launcher may still hold). Throws PublishError when the
// record or a kept index cannot be read, before removing anything.
PruneResult PruneStore(const std::filesystem::path& root, unsigned keep);

// The root's indexsha256 when it is 64 lowercase hexadecimal digits,
// otherwise the empty text.
std::string IndexNameOf(pugi::xml_node root);
