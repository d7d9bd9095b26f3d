#pragma once
// Bit-level pieces of the bzip2 format that libbz2 does not expose: the two
// 48-bit magics, reading and writing bits most significant first, the
// block CRC and the way block CRCs combine into a stream's CRC. Used to cut
// streams into blocks (the parallel decoder) and to join blocks into one
// stream (publish).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bz2bits {

inline constexpr uint64_t kBlockMagic = 0x314159265359ULL;
inline constexpr uint64_t kEndMagic = 0x177245385090ULL;

// The combined CRC after one more block.
inline uint32_t Combine(uint32_t combined, uint32_t blockCrc) { return ((combined << 1) | (combined >> 31)) ^ blockCrc; }

// n (<= 57) bits starting at bit `bit` of data (bit 0 = the most significant
// bit of byte 0); bits beyond size read as 0.
inline uint64_t ReadBits(const uint8_t* data, size_t size, uint64_t bit, unsigned n) {
  if (n == 0) return 0;
  const size_t q = static_cast<size_t>(bit >> 3);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (q + i < size ? data[q + i] : 0u);
  return (v << (bit & 7)) >> (64 - n);
}

// Appends bits to a byte vector, most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint64_t value, unsigned n);  // n <= 48
  // Copies bits [from, to) of data (which holds at least (to + 7) / 8 bytes).
  void Copy(const uint8_t* data, uint64_t from, uint64_t to);
  // Pads with zero bits to a whole byte.
  void Flush();

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  unsigned live_ = 0;  // bits in acc_, always < 8 between calls
};

// The block CRC of bzip2 (CRC-32, polynomial 0x04c11db7, most significant
// bit first, inverted at both ends).
uint32_t BlockCrc(const uint8_t* data, size_t size, uint32_t crc = 0);

// Four bytes that, appended to data whose block CRC is `crc`, make it `target`.
std::string ForgeCrc(uint32_t crc, uint32_t target);

// A complete one-block stream as libbz2 writes it, taken apart.
struct SingleBlock {
  int level = 0;
  uint64_t endMagic = 0;  // bit where the end-of-stream magic starts; the block is [32, endMagic)
  uint32_t crc = 0;       // the block's (and so the stream's) CRC
};
std::optional<SingleBlock> ParseSingleBlock(const uint8_t* data, size_t size);

}  // namespace bz2bits
