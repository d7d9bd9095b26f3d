// The parallel bzip2 decoder against plain sequential libbz2: over a table of
// streams (made by libbz2 at several levels and by the bzip2 tool, whole,
// back to back, cut, damaged, followed by other bytes) fed in pieces of many
// sizes, every call the consumer gets (the bytes of each stream, each
// stream's end and where, the error code and where) must be the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../integration/ClientFixture.h"
#include "Bz2Reference.h"
#include "codec/Bz2Bits.h"
#include "codec/ParallelBz2.h"

namespace {

std::string Compress(const std::string& data, int level) {
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               level, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 failed");
  out.resize(len);
  return out;
}

// The same through the bzip2 program.
std::string CompressWithTool(const std::string& data, int level) {
  fixture::TempDir dir;
  const auto in = dir / "in";
  fixture::WriteFile(in, data);
  // Double quotes: the command runs through sh, or cmd.exe under wine.
  const std::string command =
      "bzip2 -" + std::to_string(level) + " -c \"" + in.string() + "\" > \"" + in.string() + ".bz2\"";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("bzip2 tool failed");
  return fixture::ReadFile(dir / "in.bz2");
}

std::string Text(size_t size, uint32_t seed) {
  static const char* words[] = {"korva", "le", "update", "the", "launcher", "of", "stra", "norden", "a", "world",
                                "pak", "qu", "is", "tor", "ul", "ar", "mo", "ri", "el", "an"};
  std::string s;
  uint32_t x = seed * 2654435761u + 7;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s += words[x % 20];
    s += (x >> 8) % 11 == 0 ? '\n' : ' ';
  }
  s.resize(size);
  return s;
}

std::string Flip(std::string s, size_t at, uint8_t mask = 0x10) {
  s[at] = static_cast<char>(s[at] ^ mask);
  return s;
}

struct Case {
  std::string name;
  std::string input;
  size_t lastAfter = 0;            // the consumer's last stream (0: any number)
  uint64_t maxBlockBytes = ParallelBz2Decoder::kMaxBlockBytes;
};

std::vector<Case> Cases() {
  const std::string text = Text(1500000, 1);
  const std::string many = Compress(text, 1);                   // fifteen blocks
  const std::string random = CompressWithTool(fixture::Content(250000, 2), 1);  // three blocks
  const std::string big = CompressWithTool(Text(2500000, 3), 9);  // three blocks of 900k
  const std::string one = Compress(Text(20000, 4), 9);
  const std::string empty = Compress("", 9);
  std::vector<Case> c = {
      {"empty stream", empty},
      {"one block", one},
      {"many blocks, level 1", many},
      {"random data, bzip2 tool", random},
      {"900k blocks, bzip2 tool", big},
      {"zeros expanding beyond what a block keeps", Compress(std::string(12u << 20, '\0'), 1)},
      {"level 5 text", Compress(Text(700000, 5), 5)},
      {"three streams back to back", one + random + empty + Compress("x", 3)},
      {"cut in the middle of a block", many.substr(0, many.size() / 2)},
      {"cut inside the end magic", one.substr(0, one.size() - 7)},
      {"cut inside the header", one + one.substr(0, 2)},
      {"cut right after the header", one + one.substr(0, 4)},
      {"damaged block", Flip(many, many.size() * 6 / 10)},
      {"damaged last block", Flip(random, random.size() - 40)},
      {"damaged data of a small stream", Flip(one, one.size() / 2, 0x01)},
      {"bad block CRC", Flip(many, 11)},
      {"bad combined CRC", Flip(one, one.size() - 3)},
      {"extra bytes after the last stream", one + "tail"},
      {"a text answer where a stream must start", one + "Missing sub\\b.txt.bz2"},
      {"not bzip2 at all", "<html><body>503 Service Unavailable</body></html>"},
      {"a header with level 0", "BZh0" + one.substr(4)},
      {"a header and then no block", "BZh9hello, world"},
      {"bytes after the consumer's last stream", one + one, 1},
      {"the consumer's last stream and nothing after", one, 1},
  };
  // A batch of small files: hundreds of one-block streams, far more than
  // the few blocks per thread, in flight at once; damaged in the middle, and
  // with a stream of many blocks among them.
  std::string batch;
  for (int i = 0; i < 300; ++i) batch += Compress(Text(200 + (i * 37) % 3000, 10 + i), 9);
  c.push_back({"a batch of 300 small streams", batch});
  c.push_back({"a batch of small streams, one damaged", Flip(batch, batch.size() * 2 / 3, 0x10)});
  c.push_back({"small streams around one of many blocks", batch.substr(0, batch.size() / 2) + many + batch});
  // Every block region too long for the parallel path: the sequential
  // decoder takes over at block boundaries of every bit alignment, and the
  // combined CRC must still come out right.
  c.push_back({"sequential from proven boundaries", many + random, 0, 1});
  c.push_back({"sequential, damaged", Flip(many + random, many.size() + 5000), 0, 1});
  return c;
}

// Byte-sized pieces put a piece boundary inside every magic and header.
std::vector<std::vector<size_t>> PieceSizes(size_t inputSize) {
  std::vector<std::vector<size_t>> p = {{4093}, {65536}, {SIZE_MAX}, {3, 100000, 5, 17}};
  if (inputSize <= 300000) p.insert(p.begin(), {{1}, {7}});
  return p;
}

TEST(ParallelBz2, GivesWhatTheSequentialDecoderGivesForEveryStreamAndPieceSize) {
  for (const Case& c : Cases()) {
    unsigned threads = 0;
    for (const auto& pieces : PieceSizes(c.input.size())) {
      threads = threads % 3 + 1;
      {
        SCOPED_TRACE(c.name + ", pieces of " + std::to_string(pieces[0]) + ", threads " + std::to_string(threads));
        bz2ref::Recorder expected(c.lastAfter), got(c.lastAfter);
        bz2ref::SequentialBz2 sequential(expected);
        ParallelBz2Decoder parallel(got, threads, c.maxBlockBytes);
        const auto want = bz2ref::Run(sequential, expected, c.input, pieces);
        EXPECT_EQ(bz2ref::Run(parallel, got, c.input, pieces), want);
      }
    }
  }
}

TEST(ParallelBz2, TheConsumerCanStopItEarly) {
  // What a limit on a file's size does with a stream that expands a lot.
  // Each 100k block of zeros decodes to 5 MB, more than a block keeps.
  const std::string zeros = Compress(std::string(64u << 20, '\0'), 1);
  bz2ref::Recorder got(0, 1u << 20);
  ParallelBz2Decoder parallel(got);
  // The stop comes in this Feed or, when every block fits in flight at
  // once, in Finish: either way no more than the limit is handed over.
  parallel.Feed(zeros.data(), zeros.size());
  EXPECT_EQ(parallel.Finish(), ParallelBz2Decoder::Outcome::Failed);
  EXPECT_LE(got.Total(), (1u << 20) + 65536);  // handed over in pieces, not a whole block at once
  EXPECT_FALSE(parallel.Feed(zeros.data(), 1));
}

TEST(ParallelBz2, ForgedCrcAndSingleBlockParsing) {
  // The pieces the sequential take-over stands on, against libbz2's own view.
  for (uint32_t target : {0u, 1u, 0xdeadbeefu, 0xffffffffu}) {
    const std::string prefix = "some content";
    const auto* p = reinterpret_cast<const uint8_t*>(prefix.data());
    const std::string forged = prefix + bz2bits::ForgeCrc(bz2bits::BlockCrc(p, prefix.size()), target);
    EXPECT_EQ(bz2bits::BlockCrc(reinterpret_cast<const uint8_t*>(forged.data()), forged.size()), target);
    const std::string stream = Compress(forged, 9);
    const auto block = bz2bits::ParseSingleBlock(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->crc, target);  // libbz2 wrote the same CRC into the block
  }
}

}  // namespace
