// ReadIndex on arbitrary bytes: no crash, no leak, no allocation beyond
// what the bytes' own size allows; an accepted index is canonical (writing
// it back gives the same bytes) and every slice lies inside its chunk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "chunk/Index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Index index;
  try {
    index = ReadIndex(std::span(data, size), "fuzz");
  } catch (const IndexError&) {
    return 0;
  }
  const std::vector<uint8_t> back = WriteIndex(index);
  if (back.size() != size || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
  for (const FileEntry& f : index.files) {
    uint64_t total = 0;
    for (const Slice& s : index.SlicesOf(f)) {
      const ChunkEntry& c = index.chunks.at(s.chunk);
      if (uint64_t{s.offset} + s.length > c.bytes) __builtin_trap();
      if (c.offset + c.packedBytes > index.packs.at(c.pack).size) __builtin_trap();
      total += s.length;
    }
    if (total != f.size) __builtin_trap();
  }
  return 0;
}
