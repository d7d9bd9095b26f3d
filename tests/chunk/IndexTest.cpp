// The index: its bytes as the format lays them out, and a table of hostile
// indexes, each refused with its own message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chunk/Index.h"
#include "chunk/Limits.h"

namespace {

// Fills all 32 bytes of the hash with one value, so a test can turn one id into another with a
// plain memset. The duplicate cases rely on this: writing 0xA0 over the second pack's id makes it
// equal to the first's.
Sha256Bytes Id(uint8_t fill) {
  Sha256Bytes h;
  h.fill(fill);
  return h;
}

// A launcher self entry (empty), a file cut on its own from two chunks,
// and two small files sharing one chunk of the second pack.
Index Fixture() {
  Index x;
  x.params = kDefaultChunkParams;
  // Pack sizes and chunk ranges are tied together: chunk 0 takes bytes 0 to 100 of pack 0 and
  // chunk 1 bytes 100 to 300, exactly its end. Moving either chunk therefore runs into a neighbour
  // or past the pack.
  x.packs = {{Id(0xA0), 300}, {Id(0xA1), 100}};
  x.chunks = {{Id(0xC0), 0, 0, 100, 1000}, {Id(0xC1), 0, 100, 200, 2000}, {Id(0xC2), 1, 0, 100, 500}};
  // Each slice is chunk, offset, length. The first two take whole chunks, as a file cut on its own
  // must; the last two split the 500 bytes of chunk 2 into 200 and 300.
  x.slices = {{0, 0, 1000}, {1, 0, 2000}, {2, 0, 200}, {2, 200, 300}};
  // Each size equals the sum of the file's slices (1000 + 2000 = 3000 for the second file), and
  // each first slice is the running total of the counts before it: 0, 0, 2, 3. Change one of these
  // and the index is refused.
  x.files = {{"launcher", 0, kFileSelf, 0, 0},
             {"data\\big.bin", 3000, kFileCutAlone, 0, 2},
             {"b.txt", 200, 0, 2, 1},
             {"c.txt", 300, 0, 3, 1}};
  return x;
}

// Where the fixture's sections start in its bytes.
constexpr size_t kPacks = 64, kChunks = kPacks + 2 * 40, kFiles = kChunks + 3 * 52, kSlices = kFiles + 4 * 20,
                 kPaths = kSlices + 4 * 12;

// Writes least significant byte first whatever the host's byte order. There is no bounds check, so
// at + 4 must lie within b.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The low half goes first, which keeps the whole eight bytes little-endian.
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Turns the reader's verdict into text that the tests can search. Only IndexError is caught: any
// other exception escapes and fails the test, so a hostile index must be refused in the reader's
// own way.
std::string Refusal(const std::vector<uint8_t>& bytes) {
  try {
    ReadIndex(bytes, "store/index/x.idx");
  } catch (const IndexError& e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

TEST(IndexTest, BytesFollowTheLayout) {
  const std::vector<uint8_t> b = WriteIndex(Fixture());
  // Fatal on purpose: the comparisons below form iterators at fixed offsets, which would run
  // outside a shorter vector. The expected size is 428 bytes of header and tables plus 30 of
  // paths.
  ASSERT_EQ(b.size(), kPaths + std::string("launcherdata\\big.binb.txtc.txt").size());
  const uint8_t header[] = {'K', 'V', 'I', 'D', 'X', '\r', '\n', 0x1A,  // magic
                            1, 0, 0, 0, 0, 0, 0, 0,                  // version, flags
                            0, 0x40, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0,    // 16 KiB, 64 KiB, 256 KiB
                            2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0,  // packs, chunks, files, slices
                            30, 0, 0, 0};                                      // path bytes
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + sizeof header), std::vector<uint8_t>(header, header + sizeof header));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 52, b.begin() + 64), std::vector<uint8_t>(12, 0));
  // The second chunk: id, pack 0, offset 100, 200 bytes packed, 2000 bytes.
  const uint8_t chunk1[] = {0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 0xD0, 0x07, 0, 0};
  // Skips the 32-byte id and compares the remaining 20 bytes of the 52-byte record. The last four,
  // D0 07 00 00, are 0x07D0 = 2000.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + kChunks + 52 + 32, b.begin() + kChunks + 104),
            std::vector<uint8_t>(chunk1, chunk1 + sizeof chunk1));
  // The second file: path length 12, two slices, 3000 bytes, cut on its own.
  const uint8_t file1[] = {12, 0, 0, 0, 2, 0, 0, 0, 0xB8, 0x0B, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + kFiles + 20, b.begin() + kFiles + 40),
            std::vector<uint8_t>(file1, file1 + sizeof file1));
  // Paths lie end to end with no separator or terminator; only the lengths in the file records
  // tell where one stops.
  EXPECT_EQ(std::string(b.begin() + kPaths, b.end()), "launcherdata\\big.binb.txtc.txt");
}

TEST(IndexTest, ReadsBackWhatItWrote) {
  const Index x = Fixture();
  const Index back = ReadIndex(WriteIndex(x), "fixture");
  // Equality covers firstSlice too, although the 20-byte file record holds only a slice count. The
  // reader has to rebuild it by adding up the counts.
  EXPECT_EQ(back, x);
  ASSERT_EQ(back.SlicesOf(back.files[3]).size(), 1u);
  EXPECT_EQ(back.SlicesOf(back.files[3])[0], (Slice{2, 200, 300}));
  // An index with no packs, chunks, files or slices is valid and must survive the round trip.
  const Index empty{};
  EXPECT_EQ(ReadIndex(WriteIndex(empty), "empty"), empty);
}

// Each case breaks a good index in one respect, and the other fields are kept consistent where an
// earlier check would otherwise answer first. The empty path case, for example, sets length 8 to 0
// and raises another from 5 to 13, so the sum stays 30. The wrapping offsets would look valid in a
// sum that overflows: 2^64 - 51 plus 200 comes to 149, inside the 300-byte pack, and 0xFFFFFFFF
// plus 300 comes to 299 in 32 bits.
TEST(IndexTest, HostileIndexesAreRefusedWithTheirReason) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const struct {
    const char* name;
    // Changes the bytes in place, and may also shorten or lengthen them.
    Edit edit;
    // A fragment the message must contain. It pins which check refused the index, so reordering
    // the reader's checks can fail a case even though the index is still refused.
    const char* says;
  } cases[] = {
      // Header and sizes.
      {"empty", [](auto& b) { b.clear(); }, "shorter than its header"},
      {"header only in part", [](auto& b) { b.resize(63); }, "shorter than its header"},
      {"magic", [](auto& b) { b[0] = 'k'; }, "wrong magic"},
      {"version", [](auto& b) { Put32(b, 8, 2); }, "version 2, this program reads version 1"},
      {"header flags", [](auto& b) { Put32(b, 12, 1); }, "unknown header flags 1"},
      {"average not a power of two", [](auto& b) { Put32(b, 20, 3000); }, "not a power of two"},
      {"least chunk below the floor", [](auto& b) { Put32(b, 16, 32); }, "least chunk size 32"},
      {"largest chunk too large", [](auto& b) { Put32(b, 24, 8u << 20); }, "largest chunk size 8388608"},
      {"too many packs", [](auto& b) { Put32(b, 28, kMaxPacks + 1); }, "65537 packs, more than the 65536"},
      {"too many chunks", [](auto& b) { Put32(b, 32, kMaxChunks + 1); }, "chunks, more than"},
      {"too many files", [](auto& b) { Put32(b, 36, 0xFFFFFFFF); }, "files, more than"},
      {"too many slices", [](auto& b) { Put32(b, 40, kMaxSlices + 1); }, "slices, more than"},
      {"too many path bytes", [](auto& b) { Put32(b, 44, kMaxPathBytes + 1); }, "bytes of paths, more than"},
      {"reserved", [](auto& b) { b[60] = 1; }, "reserved header bytes"},
      {"a count beyond the bytes", [](auto& b) { Put32(b, 32, 4); }, "bytes where its counts make"},
      {"one byte short", [](auto& b) { b.pop_back(); }, "bytes where its counts make"},
      {"one byte over", [](auto& b) { b.push_back('x'); }, "bytes where its counts make"},
      {"larger than any index", [](auto& b) { b.resize(kMaxIndexBytes + 1); }, "more than the 67108864 allowed"},
      // Packs.
      {"empty pack", [](auto& b) { Put64(b, kPacks + 32, 0); }, "pack 0 has 0 bytes"},
      {"pack over 4 GiB", [](auto& b) { Put64(b, kPacks + 32, (1ull << 32) + 1); }, "pack 0 has 4294967297 bytes"},
      {"pack twice", [](auto& b) { std::memset(&b[kPacks + 40], 0xA0, 32); }, "a pack is listed twice"},
      // Chunks.
      {"chunk in a missing pack", [](auto& b) { Put32(b, kChunks + 32, 2); }, "chunk 0 names pack 2 of 2"},
      {"empty chunk", [](auto& b) { Put32(b, kChunks + 48, 0); }, "chunk 0 holds 0 bytes"},
      {"chunk above the largest size", [](auto& b) { Put32(b, kChunks + 48, (256u << 10) + 1); },
       "chunk 0 holds 262145 bytes, not 1 to the largest chunk size 262144"},
      {"chunk takes nothing", [](auto& b) { Put32(b, kChunks + 44, 0); }, "chunk 0 takes 0 bytes"},
      {"chunk frame larger than zstd makes", [](auto& b) { Put32(b, kChunks + 44, 1067); },
       "chunk 0 takes 1067 bytes in its pack, not 1 to 1066 for 1000 bytes"},
      {"chunk past its pack's end", [](auto& b) { Put64(b, kChunks + 52 + 36, 250); },
       "chunk 1 ends at byte 450 of pack 0, which has 300"},
      {"chunk offset wrapping around", [](auto& b) { Put64(b, kChunks + 52 + 36, ~0ull - 50); },
       "chunk 1 ends at byte"},
      {"chunks overlapping", [](auto& b) { Put64(b, kChunks + 52 + 36, 50); }, "chunk 1 is out of order or overlaps"},
      {"chunks out of pack order", [](auto& b) { Put32(b, kChunks + 104 + 32, 0); }, "chunk 2 is out of order"},
      {"chunk twice", [](auto& b) { std::memset(&b[kChunks + 104], 0xC0, 32); }, "a chunk is listed twice"},
      // Files.
      {"paths not adding up", [](auto& b) { Put32(b, kFiles, 9); }, "paths take 31 bytes, the header says 30"},
      {"slices not adding up", [](auto& b) { Put32(b, kFiles + 4, 1); }, "use 5 slices, the header says 4"},
      {"empty path", [](auto& b) { Put32(b, kFiles, 0), Put32(b, kFiles + 40, 13); }, "file 0 has a path of 0 bytes"},
      {"unknown file flags", [](auto& b) { Put32(b, kFiles + 60 + 16, 4); }, "file 3 (c.txt) has unknown flags 4"},
      {"second self entry", [](auto& b) { Put32(b, kFiles + 40 + 16, kFileSelf); }, "file 2 (b.txt) is a second self"},
      {"size not its slices'", [](auto& b) { Put64(b, kFiles + 40 + 8, 201); }, "file 2 (b.txt) states 201 bytes, its slices hold 200"},
      {"cut alone from part of a chunk", [](auto& b) { Put32(b, kFiles + 40 + 16, kFileCutAlone); },
       "file 2 (b.txt) is cut on its own but uses part of chunk 2"},
      {"one path twice", [](auto& b) { b[b.size() - 5] = 'b'; }, "a path is listed twice"},
      // Slices.
      {"slice of a missing chunk", [](auto& b) { Put32(b, kSlices + 12, 3); }, "slice 1 names chunk 3 of 3"},
      {"empty slice", [](auto& b) { Put32(b, kSlices + 36 + 8, 0); }, "slice 3 is empty"},
      {"slice past its chunk", [](auto& b) { Put32(b, kSlices + 36 + 4, 201); }, "slice 3 ends at byte 501 of chunk 2, which has 500"},
      {"slice offset wrapping around", [](auto& b) { Put32(b, kSlices + 36 + 4, 0xFFFFFFFF); }, "slice 3 ends at byte 4294967595"},
  };
  const std::vector<uint8_t> good = WriteIndex(Fixture());
  // Without an accepted starting point, a case could be refused for a fault it did not introduce.
  ASSERT_EQ(Refusal(good), "(accepted)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that edits do not add up.
    std::vector<uint8_t> b = good;
    c.edit(b);
    const std::string why = Refusal(b);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test: each message must open with the name given to ReadIndex.
    EXPECT_EQ(why.rfind("index store/index/x.idx: ", 0), 0u) << why;
  }
}

// The writer must check before it produces bytes, so a faulty index fails when it is written and
// not first when it is read.
TEST(IndexTest, WriterRefusesWhatTheReaderWould) {
  Index x = Fixture();
  // The file's one slice holds 200 bytes, so a stated size of 7 contradicts it.
  x.files[2].size = 7;
  EXPECT_THROW(WriteIndex(x), IndexError);
  // Starts again from a valid index, so the second throw can come only from the slice order.
  x = Fixture();
  // Slice 2 belongs to the file before, and this one should start at 3. The bytes have no place
  // for a first slice, so writing this would silently read back as a different index.
  x.files[3].firstSlice = 2;  // slices must follow the files' order
  EXPECT_THROW(WriteIndex(x), IndexError);
}
