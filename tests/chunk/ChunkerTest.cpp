// Content-defined chunking: the cuts that publish and the launcher must
// agree on, whatever the pieces a stream arrives in.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chunk/Chunker.h"

namespace {

std::vector<uint8_t> Noise(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  uint64_t s = seed;
  for (uint8_t& b : out) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(s >> 56);
  }
  return out;
}

std::vector<size_t> Cuts(std::span<const uint8_t> data, const ChunkParams& p) {
  std::vector<size_t> lengths;
  while (!data.empty()) {
    const size_t n = NextCut(data, p);
    lengths.push_back(n);
    data = data.subspan(n);
  }
  return lengths;
}

std::vector<std::string> Chunks(std::span<const uint8_t> data, const ChunkParams& p) {
  std::vector<std::string> out;
  for (size_t n : Cuts(data, p)) {
    out.emplace_back(reinterpret_cast<const char*>(data.data()), n);
    data = data.subspan(n);
  }
  return out;
}

const ChunkParams kSmall{256, 1024, 4096};

}  // namespace

// The cut positions are the store's format: a store published by one
// version is cut again by every later launcher. These are the first cuts of
// a fixed noise at 16/64/256 KiB; a change here breaks seeding from old
// files against every existing store.
TEST(ChunkerTest, CutsOfAFixedNoiseStayPut) {
  const std::vector<uint8_t> data = Noise(1u << 20, 1);
  const std::vector<size_t> cuts = Cuts(data, ChunkParams{16u << 10, 64u << 10, 256u << 10});
  const std::vector<size_t> first(cuts.begin(), cuts.begin() + std::min<size_t>(cuts.size(), 8));
  EXPECT_EQ(first, (std::vector<size_t>{116010, 66237, 67633, 65874, 65843, 40158, 74524, 81857}));
}

TEST(ChunkerTest, ChunkSizesStayWithinBoundsAndJoinToTheInput) {
  for (const ChunkParams& p : {kSmall, kDefaultChunkParams, ChunkParams{64, 256, 256}}) {
    SCOPED_TRACE(std::to_string(p.min) + "/" + std::to_string(p.avg) + "/" + std::to_string(p.max));
    const std::vector<uint8_t> data = Noise(3u << 20, 7);
    const std::vector<size_t> cuts = Cuts(data, p);
    size_t total = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      if (i + 1 < cuts.size()) {
        EXPECT_GE(cuts[i], p.min);
      }
      EXPECT_LE(cuts[i], p.max);
      total += cuts[i];
    }
    EXPECT_EQ(total, data.size());
    // Normalised chunking keeps the mean near the average (noise input).
    const double mean = static_cast<double>(total) / static_cast<double>(cuts.size());
    EXPECT_GT(mean, 0.6 * p.avg);
    EXPECT_LT(mean, 1.6 * p.avg);
  }
}

TEST(ChunkerTest, ShortStreamsAndRunsOfOneByte) {
  EXPECT_EQ(NextCut({}, kSmall), 0u);
  const std::vector<uint8_t> tiny = Noise(kSmall.min, 3);
  EXPECT_EQ(NextCut(tiny, kSmall), kSmall.min);  // at most min left: all of it
  // A run of one byte value gives equal chunks, so it dedups to one.
  const std::vector<uint8_t> zeros(20 * kSmall.max, 0);
  const std::vector<std::string> chunks = Chunks(zeros, kSmall);
  EXPECT_EQ(std::set<std::string>(chunks.begin(), chunks.end() - 1).size(), 1u);
}

TEST(ChunkerTest, StreamFedInAnyPiecesCutsAsTheWhole) {
  const std::vector<uint8_t> data = Noise((1u << 20) + 12345, 11);
  const std::vector<size_t> whole = Cuts(data, kSmall);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4095}, size_t{4096}, size_t{65537}, data.size()}) {
    SCOPED_TRACE(piece);
    std::vector<size_t> lengths;
    uint64_t expectOffset = 0;
    StreamChunker chunker(kSmall, [&](uint64_t offset, std::span<const uint8_t> chunk) {
      EXPECT_EQ(offset, expectOffset);
      EXPECT_EQ(std::memcmp(chunk.data(), data.data() + offset, chunk.size()), 0);
      expectOffset += chunk.size();
      lengths.push_back(chunk.size());
    });
    for (size_t at = 0; at < data.size(); at += piece)
      chunker.Feed(std::span(data).subspan(at, std::min(piece, data.size() - at)));
    chunker.Finish();
    EXPECT_EQ(lengths, whole);
  }
}

// The reason for content-defined cuts: an edit disturbs only the chunks
// around it; everything after it is cut as before.
TEST(ChunkerTest, EditsDisturbOnlyTheChunksAroundThem) {
  const std::vector<uint8_t> old = Noise(4u << 20, 5);
  struct Case {
    const char* name;
    size_t at, remove;
    std::vector<uint8_t> insert;
  };
  const Case cases[] = {
      {"one byte inserted", 1u << 20, 0, {0x42}},
      {"64 KiB inserted", 2u << 20, 0, Noise(64u << 10, 9)},
      {"4 KiB removed", 3u << 20, 4096, {}},
      {"64 KiB overwritten", 1u << 21, 64u << 10, Noise(64u << 10, 10)},
  };
  const std::vector<std::string> before = Chunks(old, kDefaultChunkParams);
  const std::multiset<std::string> known(before.begin(), before.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> edited(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(c.at));
    edited.insert(edited.end(), c.insert.begin(), c.insert.end());
    edited.insert(edited.end(), old.begin() + static_cast<std::ptrdiff_t>(c.at + c.remove), old.end());
    size_t fresh = 0, freshBytes = 0;
    for (const std::string& chunk : Chunks(edited, kDefaultChunkParams))
      if (!known.count(chunk)) {
        ++fresh;
        freshBytes += chunk.size();
      }
    // The edited bytes plus the chunk on each side at most.
    EXPECT_LE(fresh, 2 + c.insert.size() / kDefaultChunkParams.min);
    EXPECT_LE(freshBytes, c.insert.size() + 2 * kDefaultChunkParams.max);
  }
}

TEST(ChunkerTest, ParamsOutsideTheBoundsAreNamed) {
  const struct {
    ChunkParams p;
    const char* says;
  } cases[] = {
      {{16384, 65536, 262144}, ""},
      {{16384, 65535, 262144}, "not a power of two"},
      {{64, 128, 256}, "not a power of two"},  // average below 256
      {{16384, 8u << 20, 8u << 20}, "not a power of two"},
      {{32, 1024, 4096}, "least chunk size 32"},
      {{2048, 1024, 4096}, "least chunk size 2048"},
      {{256, 1024, 512}, "largest chunk size 512"},
      {{256, 1024, 5u << 20}, "largest chunk size 5242880"},
  };
  for (const auto& c : cases) {
    const std::string why = ChunkParamsProblem(c.p);
    if (*c.says == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
}
