// zstd frames: the tool's frames decode, ours round-trip, and a frame is
// held to its stated size whatever it claims or inflates to.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/Zstd.h"

namespace {

std::vector<uint8_t> ReadData(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/chunk/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Refusal(std::span<const uint8_t> frame, size_t stated) {
  std::vector<uint8_t> out(stated, 0xEE);
  try {
    ZstdDecompressor().Decompress(frame, out);
  } catch (const ZstdError& e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

// Frames made by the zstd tool (tests/data/chunk): text.txt at -19 without
// a checksum; 1 MiB of zeros piped through zstd -3, so with a checksum and
// no content size in its header.
TEST(ZstdTest, DecodesTheToolsFrames) {
  const std::vector<uint8_t> text = ReadData("text.txt");
  std::vector<uint8_t> out(text.size());
  ZstdDecompressor d;
  d.Decompress(ReadData("text-19.zst"), out);
  EXPECT_EQ(out, text);
  std::vector<uint8_t> zeros(1u << 20, 1);
  d.Decompress(ReadData("zeros-1MiB-nosize.zst"), zeros);  // the same context again
  EXPECT_EQ(zeros, std::vector<uint8_t>(1u << 20, 0));
}

TEST(ZstdTest, OurFramesRoundTripAndStateTheirSize) {
  std::vector<uint8_t> noise(300000);
  uint32_t s = 1;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
  const std::vector<uint8_t> text = ReadData("text.txt");
  for (int level : {1, 3, 19}) {
    ZstdCompressor c(level);
    for (const std::vector<uint8_t>* in : std::initializer_list<const std::vector<uint8_t>*>{&noise, &text}) {
      std::vector<uint8_t> frame = {'x'};  // appends after what is there
      c.Compress(*in, frame);
      ASSERT_EQ(frame[0], 'x');
      const std::span<const uint8_t> own = std::span(frame).subspan(1);
      std::vector<uint8_t> out(in->size());
      ZstdDecompressor().Decompress(own, out);
      EXPECT_EQ(out, *in);
      // The header states the size, so a wrong stated size is caught
      // before any decoding.
      EXPECT_NE(Refusal(own, in->size() + 1).find("holds " + std::to_string(in->size()) + " bytes where"), std::string::npos);
    }
  }
  EXPECT_THROW(ZstdCompressor(0), ZstdError);
  EXPECT_THROW(ZstdCompressor(23), ZstdError);
}

TEST(ZstdTest, FramesThatAreNotExactlyTheStatedChunkAreRefused) {
  const std::vector<uint8_t> text = ReadData("text-19.zst");
  const std::vector<uint8_t> zeros = ReadData("zeros-1MiB-nosize.zst");
  std::vector<uint8_t> twice = text;
  twice.insert(twice.end(), text.begin(), text.end());
  std::vector<uint8_t> trailing = text;
  trailing.push_back(0);
  std::vector<uint8_t> badChecksum = zeros;
  badChecksum.back() ^= 1;
  const std::vector<uint8_t> skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
  const struct {
    const char* name;
    std::vector<uint8_t> frame;
    size_t stated;
    const char* says;
  } cases[] = {
      {"a bomb past its stated size", zeros, 4096, "inflates past its stated size of 4096 bytes"},
      {"short of its stated size", zeros, (1u << 20) + 1, "holds 1048576 bytes where 1048577 were stated"},
      {"header size other than stated", text, 100, "holds 4300 bytes where 100 were stated"},
      {"truncated", std::vector<uint8_t>(text.begin(), text.end() - 1), 4300, "incomplete or corrupt"},
      {"two frames", twice, 8600, "200 bytes follow the frame"},
      {"trailing byte", trailing, 4300, "1 bytes follow the frame"},
      // Without a checksum a damaged frame may decode to other bytes of the
      // right size: the chunk's SHA-256 is what catches that.
      {"wrong checksum", badChecksum, 1u << 20, "corrupt frame"},
      {"not zstd", {'B', 'Z', 'h', '9', 0, 0}, 10, "not a zstd frame"},
      {"too short to be a frame", {0x28, 0xB5}, 10, "not a zstd frame"},
      {"skippable frame", skippable, 10, "not a zstd frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = Refusal(c.frame, c.stated);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}
