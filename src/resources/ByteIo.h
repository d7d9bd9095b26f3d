/*
 * Builds integers byte by byte with shifts, so the result depends neither on the machine's byte
 * order nor on alignment.
 */
#pragma once
// Little-endian integers in byte buffers. Readers take positions the caller
// has already bounds-checked; writers append.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// width is at most 8. The bytes 34 12 with width 2 give 0x34 | 0x12 << 8 = 0x1234.
inline uint64_t LoadLE(std::span<const uint8_t> data, size_t pos, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(data[pos + i]) << (8 * i);
  return v;
}
inline uint16_t LoadU16(std::span<const uint8_t> d, size_t pos) { return static_cast<uint16_t>(LoadLE(d, pos, 2)); }
inline uint32_t LoadU32(std::span<const uint8_t> d, size_t pos) { return static_cast<uint32_t>(LoadLE(d, pos, 4)); }
inline int32_t LoadI32(std::span<const uint8_t> d, size_t pos) { return static_cast<int32_t>(LoadU32(d, pos)); }
inline uint64_t LoadU64(std::span<const uint8_t> d, size_t pos) { return LoadLE(d, pos, 8); }

// Bytes of v above width are dropped, so the value must fit.
inline void AppendLE(std::vector<uint8_t>& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// bytes must not point into out, which may reallocate while inserting.
inline void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
