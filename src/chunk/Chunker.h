#pragma once
// Content-defined chunking: a FastCDC-style gear hash with normalised
// chunking. A cut depends only on the bytes around it, so an insertion or a
// deletion moves no cut after the next one, and a file cut on its own yields
// the same chunks wherever it is cut (publish and the launcher share this).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct ChunkParams {
  uint32_t min = 0, avg = 0, max = 0;  // bytes; avg is a power of two
  bool operator==(const ChunkParams&) const = default;
};

// min 16 KiB, average 64 KiB, max 256 KiB: see the publish benchmark.
inline constexpr ChunkParams kDefaultChunkParams{16u << 10, 64u << 10, 256u << 10};

// Why p cannot be used (bounds in Limits.h), or the empty text.
std::string ChunkParamsProblem(const ChunkParams& p);

// The gear table (256 values of splitmix64 from a fixed seed).
const std::array<uint64_t, 256>& GearTable();

// The length of the chunk that starts at data[0]. data holds the rest of the
// stream, or at least p.max bytes of it (the result never depends on bytes
// beyond p.max). Returns 0 only for empty data. p must be valid.
size_t NextCut(std::span<const uint8_t> data, const ChunkParams& p);

// Cuts a stream fed in pieces of any size into the same chunks NextCut gives
// on the whole stream. onChunk gets each chunk with its offset in the stream;
// the span is valid only during the call.
class StreamChunker {
 public:
  using OnChunk = std::function<void(uint64_t offset, std::span<const uint8_t> chunk)>;
  StreamChunker(const ChunkParams& p, OnChunk onChunk);

  void Feed(std::span<const uint8_t> data);
  // Cuts what is left; the chunker then starts a new stream at offset 0.
  void Finish();

 private:
  void CutWhileFull();

  ChunkParams p_;
  OnChunk onChunk_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;      // first byte of buffer_ not yet cut
  uint64_t offset_ = 0;   // stream offset of buffer_[start_]
};
