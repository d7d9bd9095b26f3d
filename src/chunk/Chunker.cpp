/*
 * Cuts bytes into chunks where a rolling hash of the content hits a bit pattern. NextCut finds one
 * cut and keeps no state; StreamChunker buffers a stream fed in pieces and calls NextCut as soon
 * as a full maximum chunk is at hand, so piece sizes never affect the cuts. Finish must follow the
 * last Feed, or the buffered tail is never handed out.
 */
#include "Chunker.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Limits.h"

namespace {

// Each value feeds the hash, so changing the seed or a multiplier moves the cuts, and new chunks
// stop matching those already in an index.
constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> gear{};
  uint64_t s = 0x4B6F7276616C6521ull;  // "Korvale!"
  for (uint64_t& g : gear) {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    g = z ^ (z >> 31);
  }
  return gear;
}

constexpr std::array<uint64_t, 256> kGear = MakeGear();

// The top `bits` bits: with the hash shifted left each byte, they are the
// ones that have seen the most bytes.
constexpr uint64_t TopBits(unsigned bits) { return ~0ull << (64 - bits); }

}  // namespace

const std::array<uint64_t, 256>& GearTable() { return kGear; }

std::string ChunkParamsProblem(const ChunkParams& p) {
  if (!std::has_single_bit(p.avg) || p.avg < kMinAverageChunk || p.avg > kMaxAverageChunk)
    return "the average chunk size " + std::to_string(p.avg) + " is not a power of two from " +
           std::to_string(kMinAverageChunk) + " to " + std::to_string(kMaxAverageChunk);
  if (p.min < kMinChunkFloor || p.min > p.avg)
    return "the least chunk size " + std::to_string(p.min) + " is not from " + std::to_string(kMinChunkFloor) +
           " to the average " + std::to_string(p.avg);
  if (p.max < p.avg || p.max > kMaxChunkBytes)
    return "the largest chunk size " + std::to_string(p.max) + " is not from the average " + std::to_string(p.avg) +
           " to " + std::to_string(kMaxChunkBytes);
  return {};
}

size_t NextCut(std::span<const uint8_t> data, const ChunkParams& p) {
  const size_t n = data.size();
  if (n <= p.min) return n;
  // avg is a power of two, so its trailing zeros are its logarithm: 65536 gives 16, hence 18 bits
  // to match before the average and 14 after it.
  const unsigned bits = static_cast<unsigned>(std::countr_zero(p.avg));
  // Normalised chunking: harder to cut before the average, easier after,
  // which narrows the spread of chunk sizes around it.
  const uint64_t maskHard = TopBits(bits + 2), maskEasy = TopBits(bits - 2);
  const size_t end = std::min<size_t>(n, p.max);
  const size_t normal = std::min<size_t>(end, p.avg);
  const uint8_t* d = data.data();
  uint64_t h = 0;
  // Bytes below min are never hashed, as no cut may fall there; a cut found by hash is at least
  // min + 1 long.
  size_t i = p.min;
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[d[i]];
    if ((h & maskHard) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGear[d[i]];
    if ((h & maskEasy) == 0) return i + 1;
  }
  return end;
}

StreamChunker::StreamChunker(const ChunkParams& p, OnChunk onChunk) : p_(p), onChunk_(std::move(onChunk)) {}

void StreamChunker::CutWhileFull() {
  // NextCut never looks past max bytes, so with that many buffered the cut is final whatever
  // follows.
  while (buffer_.size() - start_ >= p_.max) {
    const size_t len = NextCut(std::span(buffer_).subspan(start_, p_.max), p_);
    onChunk_(offset_, std::span<const uint8_t>(buffer_).subspan(start_, len));
    start_ += len;
    offset_ += len;
  }
}

void StreamChunker::Feed(std::span<const uint8_t> data) {
  while (!data.empty()) {
    // Keep the buffer near a few chunks: move the uncut tail to the front
    // before it grows.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    // Less than max is left uncut here, so there is always room to take something and the loop
    // ends.
    const size_t room = std::max<size_t>(size_t{4} * p_.max, buffer_.size() - start_ + p_.max);
    const size_t take = std::min(data.size(), room - (buffer_.size() - start_));
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    CutWhileFull();
  }
}

void StreamChunker::Finish() {
  CutWhileFull();
  // Under max bytes remain, yet they may still hold several cuts; the last chunk ends with the
  // data.
  while (start_ < buffer_.size()) {
    const size_t len = NextCut(std::span(buffer_).subspan(start_), p_);
    onChunk_(offset_, std::span<const uint8_t>(buffer_).subspan(start_, len));
    start_ += len;
    offset_ += len;
  }
  buffer_.clear();
  start_ = 0;
  offset_ = 0;
}
