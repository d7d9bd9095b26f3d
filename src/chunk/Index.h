#pragma once
// The index of one publish: which packs hold which chunks, and which slices
// of which chunks make each file. Binary layout and rules: ReadIndex below
// (little-endian, a 64-byte header, then packs, chunks, files, slices and
// the paths, nothing after them).
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Chunker.h"

using Sha256Bytes = std::array<uint8_t, 32>;

inline constexpr uint32_t kIndexVersion = 1;
inline constexpr size_t kIndexHeaderBytes = 64;
inline constexpr std::array<uint8_t, 8> kIndexMagic{'K', 'V', 'I', 'D', 'X', '\r', '\n', 0x1A};

struct PackEntry {
  Sha256Bytes name{};  // SHA-256 of the pack's bytes: store/packs/<hex>.pack
  uint64_t size = 0;
  bool operator==(const PackEntry&) const = default;
};

struct ChunkEntry {
  Sha256Bytes id{};  // SHA-256 of the uncompressed chunk
  uint32_t pack = 0;
  uint64_t offset = 0;  // of its zstd frame in the pack
  uint32_t packedBytes = 0, bytes = 0;  // frame size; content size
  bool operator==(const ChunkEntry&) const = default;
};

struct Slice {
  uint32_t chunk = 0, offset = 0, length = 0;
  bool operator==(const Slice&) const = default;
};

// A file cut on its own: its slices are whole chunks, exactly those that
// NextCut gives on the file's bytes, so a local copy can be cut to find them.
inline constexpr uint32_t kFileCutAlone = 1u << 0;
// The launcher's own entry (files.xml's self).
inline constexpr uint32_t kFileSelf = 1u << 1;

struct FileEntry {
  std::string path;  // files.xml's path text
  uint64_t size = 0;
  uint32_t flags = 0;
  uint32_t firstSlice = 0, sliceCount = 0;  // into Index::slices; files' slices follow one another
  bool operator==(const FileEntry&) const = default;
};

struct Index {
  ChunkParams params = kDefaultChunkParams;
  std::vector<PackEntry> packs;
  std::vector<ChunkEntry> chunks;  // by (pack, offset)
  std::vector<FileEntry> files;    // in files.xml order
  std::vector<Slice> slices;

  std::span<const Slice> SlicesOf(const FileEntry& f) const {
    return std::span(slices).subspan(f.firstSlice, f.sliceCount);
  }
  bool operator==(const Index&) const = default;
};

class IndexError : public std::runtime_error {
 public:
  explicit IndexError(const std::string& message) : std::runtime_error(message) {}
};

// Parses and checks an index; `name` (its address or file) heads every
// message. Throws IndexError saying which bound or rule the bytes break:
// magic, version, reserved fields, chunking parameters, each count and the
// total size against Limits.h; a chunk's pack, size (content 1..max, frame
// 1..ZstdFrameBound), its place in the pack, the order (pack, offset) without
// overlap, unique ids; paths 1..kMaxPathLength bytes and unique; flags; each
// file's slices adding up to its size; a slice's chunk and its range in it.
Index ReadIndex(std::span<const uint8_t> bytes, std::string_view name);

// The bytes of an index; throws IndexError when it breaks a rule ReadIndex
// checks (firstSlice is taken as given and must follow the files' order).
std::vector<uint8_t> WriteIndex(const Index& index);

// The rules shared by the reader and the writer; throws IndexError.
void CheckIndex(const Index& index, std::string_view name);

std::string HexOf(const Sha256Bytes& bytes);  // 64 lowercase digits
