/*
 * Converts an index between its binary form and the Index struct, under one set of rules.
 * ReadIndex first proves the header, the counts and the total size, then fills the tables in file
 * order and leaves the cross-references to CheckIndex. WriteIndex runs CheckIndex first and emits
 * the same fields in the same order, so a layout change has to be made in both. Any broken rule
 * ends in Fail, which throws IndexError.
 */
#include "Index.h"

#include <algorithm>
#include <cstring>

#include "Limits.h"
#include "platform/Digest.h"

namespace {

[[noreturn]] void Fail(std::string_view name, const std::string& what) {
  throw IndexError("index " + std::string(name) + ": " + what);
}

std::string N(uint64_t v) { return std::to_string(v); }

void CheckCount(std::string_view name, const char* what, uint64_t count, uint64_t limit) {
  if (count > limit) Fail(name, N(count) + " " + what + ", more than the " + N(limit) + " allowed");
}

// Sorts a copy of the keys, so the items keep their order, which carries meaning in an index.
// Equal keys end up side by side, where one pass finds them.
template <typename T, typename Key>
bool AllUnique(const std::vector<T>& items, Key key) {
  std::vector<decltype(key(items.front()))> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(key(item));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// Record sizes on disk, summed from the fields read and written below: a pack is 32 + 8, a chunk
// 32 + 4 + 8 + 4 + 4, a file 4 + 4 + 8 + 4, a slice 3 * 4. ReadIndex derives the expected total
// size from them.
constexpr size_t kPackBytes = 40, kChunkBytes = 52, kFileBytes = 20, kSliceBytes = 12;

// Does no bounds checks of its own: ReadIndex must have compared the input's size with the header
// size, and then with the counts, before reading through it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  uint32_t U32() {
    uint32_t v = 0;
    // Goes from the highest byte down, so 78 56 34 12 becomes 0x12345678 on a host of any byte
    // order.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b_[at_ + static_cast<size_t>(i)];
    at_ += 4;
    return v;
  }
  uint64_t U64() {
    // The low half is read in its own statement because the operands of | have no fixed order, and
    // each U32 call advances the position.
    const uint64_t lo = U32();
    return lo | (uint64_t{U32()} << 32);
  }
  Sha256Bytes Hash() {
    Sha256Bytes h;
    std::memcpy(h.data(), b_.data() + at_, h.size());
    at_ += h.size();
    return h;
  }
  // The view points into the input bytes; ReadIndex copies it into a string.
  std::string_view Text(size_t n) {
    std::string_view s(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

class Writer {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Bytes(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    out.insert(out.end(), c, c + n);
  }
  std::vector<uint8_t> out;
};

}  // namespace

std::string HexOf(const Sha256Bytes& bytes) { return LowerHex(bytes); }

// The order of the loops matters: packs are checked before chunks, chunks before slices and slices
// before files, because each loop indexes the tables already proven.
void CheckIndex(const Index& x, std::string_view name) {
  if (std::string why = ChunkParamsProblem(x.params); !why.empty()) Fail(name, why);
  CheckCount(name, "packs", x.packs.size(), kMaxPacks);
  CheckCount(name, "chunks", x.chunks.size(), kMaxChunks);
  CheckCount(name, "files", x.files.size(), kMaxFiles);
  CheckCount(name, "slices", x.slices.size(), kMaxSlices);

  for (size_t i = 0; i < x.packs.size(); ++i)
    if (x.packs[i].size == 0 || x.packs[i].size > kMaxPackBytes)
      Fail(name, "pack " + N(i) + " has " + N(x.packs[i].size) + " bytes, not 1 to " + N(kMaxPackBytes));
  if (!x.packs.empty() && !AllUnique(x.packs, [](const PackEntry& p) { return p.name; }))
    Fail(name, "a pack is listed twice");

  for (size_t i = 0; i < x.chunks.size(); ++i) {
    const ChunkEntry& c = x.chunks[i];
    const std::string at = "chunk " + N(i) + " ";
    if (c.pack >= x.packs.size()) Fail(name, at + "names pack " + N(c.pack) + " of " + N(x.packs.size()));
    if (c.bytes == 0 || c.bytes > x.params.max)
      Fail(name, at + "holds " + N(c.bytes) + " bytes, not 1 to the largest chunk size " + N(x.params.max));
    if (c.packedBytes == 0 || c.packedBytes > ZstdFrameBound(c.bytes))
      Fail(name, at + "takes " + N(c.packedBytes) + " bytes in its pack, not 1 to " + N(ZstdFrameBound(c.bytes)) +
                     " for " + N(c.bytes) + " bytes of content");
    const uint64_t packSize = x.packs[c.pack].size;
    // Subtracting after the first test avoids a sum that could wrap for a huge offset. In a pack
    // of 100 bytes, offset 90 leaves 10, so a frame of 20 is refused.
    if (c.offset > packSize || c.packedBytes > packSize - c.offset)
      Fail(name, at + "ends at byte " + N(c.offset + c.packedBytes) + " of pack " + N(c.pack) + ", which has " +
                     N(packSize));
    if (i > 0) {
      const ChunkEntry& p = x.chunks[i - 1];
      // Gaps between frames are allowed, overlaps are not: after a frame of 50 bytes at offset 0,
      // the next one in that pack starts at 50 or later. The sum cannot wrap, as the previous
      // chunk was already held to its pack.
      if (c.pack < p.pack || (c.pack == p.pack && c.offset < p.offset + p.packedBytes))
        Fail(name, at + "is out of order or overlaps chunk " + N(i - 1));
    }
  }
  if (!x.chunks.empty() && !AllUnique(x.chunks, [](const ChunkEntry& c) { return c.id; }))
    Fail(name, "a chunk is listed twice");

  for (size_t i = 0; i < x.slices.size(); ++i) {
    const Slice& s = x.slices[i];
    const std::string at = "slice " + N(i) + " ";
    if (s.chunk >= x.chunks.size()) Fail(name, at + "names chunk " + N(s.chunk) + " of " + N(x.chunks.size()));
    if (s.length == 0) Fail(name, at + "is empty");
    const uint32_t bytes = x.chunks[s.chunk].bytes;
    // Same form as for chunks, so that offset plus length never wraps in 32 bits.
    if (s.offset > bytes || s.length > bytes - s.offset)
      Fail(name, at + "ends at byte " + N(uint64_t{s.offset} + s.length) + " of chunk " + N(s.chunk) +
                     ", which has " + N(bytes));
  }

  uint64_t pathBytes = 0;
  // The files must share out the slice table in order, without gaps or overlaps: if file 0 has 3
  // slices, file 1 must start at slice 3.
  uint64_t nextSlice = 0;
  bool selfSeen = false;
  for (size_t i = 0; i < x.files.size(); ++i) {
    const FileEntry& f = x.files[i];
    const std::string at = "file " + N(i) + " ";
    if (f.path.empty() || f.path.size() > kMaxPathLength)
      Fail(name, at + "has a path of " + N(f.path.size()) + " bytes, not 1 to " + N(kMaxPathLength));
    pathBytes += f.path.size();
    const std::string named = "file " + N(i) + " (" + f.path + ") ";
    if (f.flags & ~(kFileCutAlone | kFileSelf)) Fail(name, named + "has unknown flags " + N(f.flags));
    if (f.flags & kFileSelf) {
      if (selfSeen) Fail(name, named + "is a second self entry");
      selfSeen = true;
    }
    // Has to come before SlicesOf, which takes a subspan without checking the range.
    if (f.firstSlice != nextSlice || f.sliceCount > x.slices.size() - nextSlice)
      Fail(name, named + "has slices " + N(f.firstSlice) + " to " + N(uint64_t{f.firstSlice} + f.sliceCount) +
                     ", not the next ones from " + N(nextSlice) + " of " + N(x.slices.size()));
    nextSlice += f.sliceCount;
    uint64_t total = 0;
    for (const Slice& s : x.SlicesOf(f)) {
      total += s.length;
      if ((f.flags & kFileCutAlone) && (s.offset != 0 || s.length != x.chunks[s.chunk].bytes))
        Fail(name, named + "is cut on its own but uses part of chunk " + N(s.chunk));
    }
    // An empty file passes with no slices and size 0.
    if (total != f.size) Fail(name, named + "states " + N(f.size) + " bytes, its slices hold " + N(total));
  }
  // Slices left over after the last file belong to none, so they are refused too.
  if (nextSlice != x.slices.size())
    Fail(name, "the files use " + N(nextSlice) + " slices of the " + N(x.slices.size()) + " listed");
  if (pathBytes > kMaxPathBytes) Fail(name, "the paths take " + N(pathBytes) + " bytes, more than " + N(kMaxPathBytes));
  if (!x.files.empty() && !AllUnique(x.files, [](const FileEntry& f) { return std::string_view(f.path); }))
    Fail(name, "a path is listed twice");
}

Index ReadIndex(std::span<const uint8_t> bytes, std::string_view name) {
  if (bytes.size() > kMaxIndexBytes)
    Fail(name, N(bytes.size()) + " bytes, more than the " + N(kMaxIndexBytes) + " allowed");
  if (bytes.size() < kIndexHeaderBytes) Fail(name, "only " + N(bytes.size()) + " bytes, shorter than its header");
  if (!std::equal(kIndexMagic.begin(), kIndexMagic.end(), bytes.begin())) Fail(name, "not a chunk index (wrong magic)");
  // The header's 64 bytes are 8 of magic, 4 of version, 4 of flags, 12 of chunk sizes, 20 of
  // counts and 16 reserved.
  Reader r(bytes.subspan(kIndexMagic.size()));
  const uint32_t version = r.U32();
  if (version != kIndexVersion) Fail(name, "version " + N(version) + ", this program reads version " + N(kIndexVersion));
  if (const uint32_t flags = r.U32(); flags != 0) Fail(name, "unknown header flags " + N(flags));
  Index x;
  x.params.min = r.U32();
  x.params.avg = r.U32();
  x.params.max = r.U32();
  if (std::string why = ChunkParamsProblem(x.params); !why.empty()) Fail(name, why);
  // Declarators in one declaration are evaluated left to right, so these reads follow the header's
  // order.
  const uint32_t packs = r.U32(), chunks = r.U32(), files = r.U32(), slices = r.U32(), pathBytes = r.U32();
  CheckCount(name, "packs", packs, kMaxPacks);
  CheckCount(name, "chunks", chunks, kMaxChunks);
  CheckCount(name, "files", files, kMaxFiles);
  CheckCount(name, "slices", slices, kMaxSlices);
  CheckCount(name, "bytes of paths", pathBytes, kMaxPathBytes);
  for (int i = 0; i < 4; ++i)
    if (r.U32() != 0) Fail(name, "reserved header bytes are not zero");
  // One pack, 2 chunks, 1 file, 2 slices and 10 path bytes make 64 + 40 + 104 + 20 + 24 + 10 =
  // 262. An exact match keeps the table reads inside the input and ties the allocations below to
  // bytes really present.
  const uint64_t expected = kIndexHeaderBytes + uint64_t{packs} * kPackBytes + uint64_t{chunks} * kChunkBytes +
                            uint64_t{files} * kFileBytes + uint64_t{slices} * kSliceBytes + pathBytes;
  if (bytes.size() != expected)
    Fail(name, N(bytes.size()) + " bytes where its counts make " + N(expected));

  Reader body(bytes.subspan(kIndexHeaderBytes));
  x.packs.resize(packs);
  for (PackEntry& p : x.packs) {
    p.name = body.Hash();
    p.size = body.U64();
  }
  x.chunks.resize(chunks);
  for (ChunkEntry& c : x.chunks) {
    c.id = body.Hash();
    c.pack = body.U32();
    c.offset = body.U64();
    c.packedBytes = body.U32();
    c.bytes = body.U32();
  }
  x.files.resize(files);
  std::vector<uint32_t> pathLengths(files);
  uint64_t pathTotal = 0, sliceTotal = 0;
  for (size_t i = 0; i < files; ++i) {
    FileEntry& f = x.files[i];
    pathLengths[i] = body.U32();
    f.sliceCount = body.U32();
    f.size = body.U64();
    f.flags = body.U32();
    // firstSlice is not stored but is the running sum of the counts before it. The clamp keeps the
    // cast from wrapping; a sum that large fails the check against the header below.
    f.firstSlice = static_cast<uint32_t>(std::min<uint64_t>(sliceTotal, UINT32_MAX));
    pathTotal += pathLengths[i];
    sliceTotal += f.sliceCount;
  }
  // The sums are checked before anything is cut from the paths.
  if (pathTotal != pathBytes) Fail(name, "the files' paths take " + N(pathTotal) + " bytes, the header says " + N(pathBytes));
  if (sliceTotal != slices) Fail(name, "the files use " + N(sliceTotal) + " slices, the header says " + N(slices));
  x.slices.resize(slices);
  for (Slice& s : x.slices) {
    s.chunk = body.U32();
    s.offset = body.U32();
    s.length = body.U32();
  }
  // Paths lie back to back without separators, so only the lengths from the file records tell them
  // apart.
  for (size_t i = 0; i < files; ++i) x.files[i].path = std::string(body.Text(pathLengths[i]));
  CheckIndex(x, name);
  return x;
}

std::vector<uint8_t> WriteIndex(const Index& x) {
  // Checking first also makes the casts to 32 bits below lossless, since the counts and the path
  // total are then within their limits.
  CheckIndex(x, "being written");
  Writer w;
  w.out.reserve(kIndexHeaderBytes + x.packs.size() * kPackBytes + x.chunks.size() * kChunkBytes +
                x.files.size() * kFileBytes + x.slices.size() * kSliceBytes);
  w.Bytes(kIndexMagic.data(), kIndexMagic.size());
  w.U32(kIndexVersion);
  w.U32(0);
  w.U32(x.params.min);
  w.U32(x.params.avg);
  w.U32(x.params.max);
  uint32_t pathBytes = 0;
  for (const FileEntry& f : x.files) pathBytes += static_cast<uint32_t>(f.path.size());
  for (size_t n : {x.packs.size(), x.chunks.size(), x.files.size(), x.slices.size()}) w.U32(static_cast<uint32_t>(n));
  w.U32(pathBytes);
  for (int i = 0; i < 4; ++i) w.U32(0);
  for (const PackEntry& p : x.packs) {
    w.Bytes(p.name.data(), p.name.size());
    w.U64(p.size);
  }
  for (const ChunkEntry& c : x.chunks) {
    w.Bytes(c.id.data(), c.id.size());
    w.U32(c.pack);
    w.U64(c.offset);
    w.U32(c.packedBytes);
    w.U32(c.bytes);
  }
  for (const FileEntry& f : x.files) {
    // The path's length stands here and its text at the end, which keeps file records at a fixed
    // size. firstSlice is left out, as the reader rebuilds it.
    w.U32(static_cast<uint32_t>(f.path.size()));
    w.U32(f.sliceCount);
    w.U64(f.size);
    w.U32(f.flags);
  }
  for (const Slice& s : x.slices) {
    w.U32(s.chunk);
    w.U32(s.offset);
    w.U32(s.length);
  }
  for (const FileEntry& f : x.files) w.Bytes(f.path.data(), f.path.size());
  // The limits on single counts do not imply this one: the most slices take 48 MiB and the most
  // chunks 52 MiB, together over the 64 MiB allowed.
  if (w.out.size() > kMaxIndexBytes)
    Fail("being written", N(w.out.size()) + " bytes, more than the " + N(kMaxIndexBytes) + " allowed");
  return w.out;
}
