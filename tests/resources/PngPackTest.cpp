// The skin image pack: SHA-1 against published vectors, the table walk, and
// refusal of damaged or malformed packs.
#include <gtest/gtest.h>

#include <cstring>

#include "Fixtures.h"
#include "platform/Error.h"
#include "resources/Bundle.h"
#include "resources/ByteIo.h"
#include "resources/PngPack.h"

namespace {

// Tests the skin image pack with packs from BuildPngPack and with packs put together by AddEntry
// and Seal, where the digest is right but the table may be wrong. A pack is image bytes, then a
// table of 12-byte entries, all XORed with the digest of the plain content, which follows as a
// 20-byte trailer. Loading walks the table backwards from its last entry until one with Offset 0,
// so the entry of the image at the very start also marks where the table begins. Tag turns a
// returned image back into its text to tell images apart.
std::string Hex(const std::array<uint8_t, 20>& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) (s += digits[b >> 4]) += digits[b & 15];
  return s;
}

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(Hex(Sha1(Bytes(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha1(Bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 characters need a second 64-byte block, because the padding and the length no longer
  // fit behind them.
  EXPECT_EQ(Hex(Sha1(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million letters fill exactly 15625 blocks, so the padding gets a block of its own.
  EXPECT_EQ(Hex(Sha1(Bytes(std::string(1000000, 'a')))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// A pack built by hand from a plain content: the content XORed with its
// digest every 20 bytes, then the digest.
std::vector<uint8_t> Seal(std::vector<uint8_t> content) {
  // The digest must be of the plain content, so it is taken before the loop below changes the
  // bytes in place.
  const auto digest = Sha1(content);
  for (size_t i = 0; i < content.size(); ++i) content[i] ^= digest[i % 20];
  content.insert(content.end(), digest.begin(), digest.end());
  return content;
}

void AddEntry(std::vector<uint8_t>& content, int32_t number, int32_t offset) {
  // The cast keeps the bit pattern: number -1 is stored as FF FF FF FF.
  AppendLE(content, static_cast<uint32_t>(number), 4);
  AppendLE(content, 0xDEADBEEF, 4);  // Reserved: never read
  AppendLE(content, static_cast<uint32_t>(offset), 4);
}

std::string Tag(std::span<const uint8_t> image) {
  const size_t n = PngStreamLength(image);
  // Byte 11 is the low byte of the first chunk's big-endian length and its data starts at byte 16,
  // so this holds for texts under 256 bytes.
  return n ? std::string(reinterpret_cast<const char*>(image.data()) + 16, image[11]) : "<not png>";
}

TEST(PngPack, BuiltPackGivesEveryImageByNumber) {
  const std::vector<std::pair<int32_t, std::vector<uint8_t>>> images = {
      {-1, FakePng("background")}, {50, FakePng("fifty")}, {155, FakePng("hover")}, {INT32_MIN, FakePng("min")}};
  TPngPack pack;
  ASSERT_TRUE(pack.LoadFromBytes(BuildPngPack(images)));
  for (const auto& [number, png] : images) {
    const auto got = pack.GetImage(number);
    // The returned span may run on past the image, so only its beginning is compared;
    // PngStreamLength finds the real end.
    ASSERT_GE(got.size(), png.size());
    EXPECT_TRUE(std::equal(png.begin(), png.end(), got.begin())) << number;
    EXPECT_EQ(PngStreamLength(got), png.size());
  }
  ASSERT_EQ(pack.Index().size(), 4u);
  EXPECT_EQ(pack.Index().front().Number, INT32_MIN);  // the last table entry first
  EXPECT_EQ(pack.Index().back().Offset, 0);
}

TEST(PngPack, LaterTableEntryWinsAndOffsetZeroStopsTheWalk) {
  const auto a = FakePng("a"), b = FakePng("b"), c = FakePng("c");
  std::vector<uint8_t> content;
  content.insert(content.end(), a.begin(), a.end());
  content.insert(content.end(), b.begin(), b.end());
  content.insert(content.end(), c.begin(), c.end());
  const int32_t offB = static_cast<int32_t>(a.size()), offC = static_cast<int32_t>(a.size() + b.size());
  AddEntry(content, 9, offC);  // before the Offset 0 entry: never seen
  AddEntry(content, 1, 0);
  AddEntry(content, 7, offB);
  AddEntry(content, 7, offC);  // same number, stored later: wins
  TPngPack pack;
  ASSERT_TRUE(pack.LoadFromBytes(Seal(content)));
  EXPECT_EQ(Tag(pack.GetImage(7)), "c");
  EXPECT_EQ(Tag(pack.GetImage(1)), "a");
  // Entries 7, 7 and 1: both entries for 7 stay in the index, and the lookup gives the one the
  // walk met first.
  EXPECT_EQ(pack.Index().size(), 3u);
  try {
    pack.GetImage(9);
    FAIL();
  } catch (const LauncherError& e) {
    EXPECT_STREQ(e.what(), "No such image!");
  }
}

TEST(PngPack, EveryChangedByteIsRefused) {
  const std::vector<uint8_t> stored = BuildPngPack({{-1, FakePng("x")}, {50, FakePng("yy")}});
  TPngPack pack;
  ASSERT_TRUE(pack.LoadFromBytes(stored));
  for (size_t i = 0; i < stored.size(); ++i) {  // content, table and trailer alike
    std::vector<uint8_t> bad = stored;
    bad[i] ^= 0x01;
    EXPECT_FALSE(pack.LoadFromBytes(bad)) << "byte " << i;
    // The first pass starts with the good pack loaded, so an empty index shows that a refused load
    // also drops the earlier one.
    EXPECT_TRUE(pack.Index().empty());
    EXPECT_THROW(pack.GetImage(-1), LauncherError);
  }
}

TEST(PngPack, MalformedPacksPassingTheDigestAreRefused) {
  const auto png = FakePng("p");
  auto withTable = [&](std::vector<std::pair<int32_t, int32_t>> entries) {
    // The table starts at png.size() with the entry {1, 0}, so the walk meets the faulty second
    // entry before it can stop.
    std::vector<uint8_t> c = png;
    for (auto [n, off] : entries) AddEntry(c, n, off);
    return Seal(c);
  };
  const struct {
    const char* what;
    std::vector<uint8_t> stored;
  } cases[] = {
      {"shorter than the trailer", std::vector<uint8_t>(19, 0)},
      {"trailer only", Seal({})},
      {"content shorter than one entry", Seal(std::vector<uint8_t>(11, 0))},
      {"no entry with Offset 0", [] {
         std::vector<uint8_t> c;
         // Two entries fill all 24 bytes and neither has Offset 0, so the walk reaches the start
         // of the content with nothing to stop it.
         AddEntry(c, 1, 5);
         AddEntry(c, 2, 6);
         return Seal(c);
       }()},
      {"table walk leaves the content", Seal(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0})},
      {"negative offset", withTable({{1, 0}, {2, -5}})},
      {"offset beyond the content", withTable({{1, 0}, {2, 0x7FFFFFF0}})},
      {"offset inside the table", withTable({{1, 0}, {2, static_cast<int32_t>(png.size() + 4)}})},
      {"no image before the table", Seal(std::vector<uint8_t>(12, 0))},
  };
  for (const auto& c : cases) {
    TPngPack pack;
    EXPECT_FALSE(pack.LoadFromBytes(c.stored)) << c.what;
  }
}

TEST(PngPack, LoadFromResourceByIdentifier) {
  ResourceBundle bundle;
  bundle.Put(kPackResourceId, BuildPngPack({{-1, FakePng("bg")}}));
  TPngPack pack;
  ASSERT_TRUE(pack.LoadFromResource(bundle, kPackResourceId));
  const auto first = pack.Index();
  ASSERT_TRUE(pack.LoadFromResource(bundle, kPackResourceId));  // a second load gives the same index
  ASSERT_EQ(pack.Index().size(), first.size());
  EXPECT_TRUE(pack.LoadFromResource(bundle, 0));  // the null identifier keeps what is loaded
  EXPECT_EQ(Tag(pack.GetImage(-1)), "bg");
  // Unlike identifier 0, an identifier the bundle lacks fails and unloads the pack.
  EXPECT_FALSE(pack.LoadFromResource(bundle, 2));  // missing
  EXPECT_TRUE(pack.Index().empty());
}

TEST(PngPack, StreamLengthStopsAtTheEndChunk) {
  auto png = FakePng("abc");
  const size_t n = png.size();
  png.insert(png.end(), {1, 2, 3});
  EXPECT_EQ(PngStreamLength(png), n);
  // One byte less cuts into the end chunk, and an incomplete stream gives 0, not the length found
  // so far.
  EXPECT_EQ(PngStreamLength(std::span(png).first(n - 1)), 0u);
  png[0] = 0;
  EXPECT_EQ(PngStreamLength(png), 0u);
}

}  // namespace
