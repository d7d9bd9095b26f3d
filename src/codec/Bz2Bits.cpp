#include "codec/Bz2Bits.h"

#include <array>
#include <cstring>

namespace bz2bits {

namespace {

struct CrcTable {
  std::array<uint32_t, 256> t{};
  std::array<uint8_t, 256> byLowByte{};  // the index whose entry has this low byte
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
      t[i] = c;
      byLowByte[c & 0xff] = static_cast<uint8_t>(i);
    }
  }
};
const CrcTable kCrc;

}  // namespace

void BitWriter::Put(uint64_t value, unsigned n) {
  if (n == 0) return;
  acc_ = (acc_ << n) | (value & ((uint64_t{1} << n) - 1));
  live_ += n;
  while (live_ >= 8) {
    live_ -= 8;
    out_.push_back(static_cast<uint8_t>(acc_ >> live_));
  }
  acc_ &= (uint64_t{1} << live_) - 1;
}

void BitWriter::Copy(const uint8_t* data, uint64_t from, uint64_t to) {
  // Bring the writer to a byte boundary first, then copy whole bytes.
  if (live_ != 0 && from < to) {
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(8 - live_, to - from));
    Put(ReadBits(data, (to + 7) / 8, from, n), n);
    from += n;
  }
  const uint64_t bytes = (to - from) / 8;
  const size_t q = static_cast<size_t>(from >> 3);
  const unsigned s = from & 7;
  const size_t at = out_.size();
  out_.resize(at + bytes);
  uint8_t* d = out_.data() + at;
  if (s == 0) {
    if (bytes) std::memcpy(d, data + q, bytes);
  } else {
    for (size_t k = 0; k < bytes; ++k)
      d[k] = static_cast<uint8_t>((data[q + k] << s) | (data[q + k + 1] >> (8 - s)));
  }
  from += bytes * 8;
  if (from < to) Put(ReadBits(data, (to + 7) / 8, from, static_cast<unsigned>(to - from)), static_cast<unsigned>(to - from));
}

void BitWriter::Flush() {
  if (live_ != 0) Put(0, 8 - live_);
}

uint32_t BlockCrc(const uint8_t* data, size_t size, uint32_t crc) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) c = (c << 8) ^ kCrc.t[(c >> 24) ^ data[i]];
  return ~c;
}

std::string ForgeCrc(uint32_t crc, uint32_t target) {
  // Four more bytes give the register (r << 32) ^ (T[i0] << 24) ^ (T[i1] << 16)
  // ^ (T[i2] << 8) ^ T[i3], where the first term vanishes: the indices follow
  // from the wanted register a byte at a time, the bytes from the indices.
  const uint32_t want = ~target;
  uint32_t x = want;
  std::array<uint8_t, 4> idx{};
  for (int k = 3; k >= 0; --k) {
    const int shift = 8 * (3 - k);
    idx[static_cast<size_t>(k)] = kCrc.byLowByte[(x >> shift) & 0xff];
    x ^= kCrc.t[idx[static_cast<size_t>(k)]] << shift;
  }
  std::string out(4, '\0');
  uint32_t r = ~crc;
  for (size_t k = 0; k < 4; ++k) {
    out[k] = static_cast<char>(idx[k] ^ (r >> 24));
    r = (r << 8) ^ kCrc.t[idx[k]];
  }
  return out;
}

std::optional<SingleBlock> ParseSingleBlock(const uint8_t* data, size_t size) {
  if (size < 4 + 10 + 10 || data[0] != 'B' || data[1] != 'Z' || data[2] != 'h' || data[3] < '1' || data[3] > '9')
    return std::nullopt;
  if (ReadBits(data, size, 32, 48) != kBlockMagic) return std::nullopt;
  SingleBlock b;
  b.level = data[3] - '0';
  b.crc = static_cast<uint32_t>(ReadBits(data, size, 80, 32));
  // The stream ends with the end magic, the CRC (equal to the block's, as
  // there is one block) and up to seven zero bits of padding.
  const uint64_t bits = uint64_t{size} * 8;
  for (unsigned pad = 0; pad < 8; ++pad) {
    const uint64_t end = bits - pad - 80;
    if (end <= 32 + 80) break;
    if (ReadBits(data, size, end, 48) == kEndMagic && ReadBits(data, size, end + 48, 32) == b.crc &&
        (pad == 0 || ReadBits(data, size, bits - pad, pad) == 0)) {
      b.endMagic = end;
      return b;
    }
  }
  return std::nullopt;
}

}  // namespace bz2bits
