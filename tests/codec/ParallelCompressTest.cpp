// publish's compression of one large file on several threads: the joined
// blocks must form one standard stream that bzip2 -d and libbz2's one-stream
// decoder both read back to the input, for sizes around the block limit.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "../integration/ClientFixture.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "codec/ParallelCompress.h"

namespace {

constexpr size_t kBlock = 899981;  // libbz2's block limit at level 9

std::string Pattern(size_t size, uint32_t seed) {
  // Bytes without runs fill a block byte for byte; every 64th stretch is a
  // run of four (which grows by one byte in the run-length coding).
  std::string s = fixture::Content(size, seed);
  for (size_t i = 0; i + 4 < size; i += 64) s.replace(i, 4, 4, 'r');
  return s;
}

// Runs of 1 to 300 equal bytes in turn: every cost of the run-length coding,
// runs cut at 255, and block ends inside runs.
std::string Runs(size_t size) {
  std::string s;
  for (size_t length = 1; s.size() < size; length = length % 300 + 1) s.append(length, static_cast<char>('a' + length % 26));
  s.resize(size);
  return s;
}

// Random runs of one to five bytes: repeats at every offset of a word and
// across read buffers, mostly too short to shrink, now and then long
// enough to.
std::string ShortRuns(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s.append(rng() % 5 + 1, static_cast<char>('a' + rng() % 3));
  s.resize(size);
  return s;
}

TEST(ParallelCompress, JoinsBlocksIntoOneStreamThatBzip2Reads) {
  struct Case {
    const char* name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"just under two blocks", fixture::Content(2 * kBlock - 3, 1)},
      {"two blocks exactly", fixture::Content(2 * kBlock - 2, 2)},
      {"just over two blocks", fixture::Content(2 * kBlock - 1, 3)},
      {"runs of four", Pattern(3 * kBlock + 17, 4)},
      {"zeros", std::string(20u << 20, '\0')},
      {"zeros over two blocks", std::string(48u << 20, '\0')},
      {"runs of every length", Runs(3 * kBlock)},
      {"short runs", ShortRuns(4 * kBlock, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir dir;
    const auto source = dir / "source";
    fixture::WriteFile(source, c.data);
    int err = 0;
    UniqueFd in = OpenFileForReading(source, err);
    ASSERT_TRUE(in.Valid());
    std::string seen, stream;
    const uint64_t read = ParallelCompress(
        in, source, [&](const char* p, size_t n) { seen.append(p, n); },
        [&](const char* p, size_t n) { stream.append(p, n); }, 3);
    EXPECT_EQ(read, c.data.size());
    EXPECT_TRUE(seen == c.data);

    // One stream: the one-stream decoder takes every byte of it.
    std::string back(c.data.size() + 1, '\0');
    unsigned backSize = static_cast<unsigned>(back.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(back.data(), &backSize, stream.data(), static_cast<unsigned>(stream.size()), 0, 0),
              BZ_OK);
    back.resize(backSize);
    EXPECT_TRUE(back == c.data);
    // Each piece is what libbz2 puts in one block of its own stream, so
    // the joined stream is the very stream one thread makes.
    {
      std::string own(c.data.size() + c.data.size() / 100 + 600, '\0');
      unsigned ownSize = static_cast<unsigned>(own.size());
      ASSERT_EQ(BZ2_bzBuffToBuffCompress(own.data(), &ownSize, const_cast<char*>(c.data.data()),
                                         static_cast<unsigned>(c.data.size()), 9, 0, 0),
                BZ_OK);
      own.resize(ownSize);
      EXPECT_EQ(stream.size(), own.size());
      EXPECT_TRUE(stream == own);
    }

    fixture::WriteFile(dir / "out.bz2", stream);
    // Double quotes: the command runs through sh, or cmd.exe under wine.
    const std::string command =
        "bzip2 -dc \"" + (dir / "out.bz2").string() + "\" > \"" + (dir / "back").string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fixture::ReadFile(dir / "back") == c.data);
  }
}

// The digests are taken on a thread of their own: when that fails, the
// compression stops with its error instead of waiting for it.
TEST(ParallelCompress, StopsWithTheContentSinksError) {
  fixture::TempDir dir;
  const auto source = dir / "source";
  fixture::WriteFile(source, fixture::Content(8 * kBlock, 6));
  int err = 0;
  UniqueFd in = OpenFileForReading(source, err);
  ASSERT_TRUE(in.Valid());
  size_t seen = 0;
  try {
    ParallelCompress(
        in, source,
        [&](const char*, size_t n) {
          if ((seen += n) > 2 * kBlock) throw std::runtime_error("digest failed");
        },
        [](const char*, size_t) {}, 2);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "digest failed");
  }
}

}  // namespace
