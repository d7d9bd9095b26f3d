// The chunk store's parameters on real data: for each chunk size, how big
// the store, the index and a patch come out; for each zstd level, the ratio
// against bzip2 -9 and the speed of one core. Files are cut as publish cuts
// them (small ones as one stream in path order, others on their own).
//   chunk_params_bench OLD-CLIENT NEW-CLIENT [SAMPLE-MIB]
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chunk/Chunker.h"
#include "codec/Zstd.h"
#include "platform/Digest.h"

namespace fs = std::filesystem;

namespace {

// The comparison is strict: a file of exactly 262144 bytes becomes a unit of its own, one byte
// less puts it in the shared stream.
constexpr uint64_t kSmallFileBytes = 256u << 10;

using Bytes = std::vector<uint8_t>;

// The client's content as publish cuts it: one unit per large file, one for
// the small files together.
std::vector<Bytes> Units(const fs::path& client) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(client))
    if (e.is_regular_file()) paths.push_back(e.path());
  // Directory iteration has no fixed order. Sorting gives the small files the same order in every
  // run, and so the joined stream the same bytes and the same cuts.
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> units;
  Bytes small;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    Bytes b{std::istreambuf_iterator<char>(in), {}};
    if (b.size() < kSmallFileBytes) small.insert(small.end(), b.begin(), b.end());
    else units.push_back(std::move(b));
  }
  // Pushed even when there are no small files; Cut makes no chunk from an empty unit.
  units.push_back(std::move(small));
  return units;
}

// A view that owns nothing: it points into a unit's bytes, so the units must outlive the chunks
// and must not be resized meanwhile.
struct Chunk {
  const uint8_t* data;
  size_t size;
};

// Cuts each unit from front to back, so the chunks cover it without gaps and none spans two units.
// The loop relies on NextCut returning at least 1 and at most the bytes left.
std::vector<Chunk> Cut(const std::vector<Bytes>& units, const ChunkParams& p) {
  std::vector<Chunk> out;
  for (const Bytes& u : units) {
    std::span<const uint8_t> rest(u);
    while (!rest.empty()) {
      const size_t n = NextCut(rest, p);
      out.push_back({rest.data(), n});
      rest = rest.subspan(n);
    }
  }
  return out;
}

// The raw 32 digest bytes held in a string, not hex text; it serves only as a key for comparing
// chunk contents.
std::string Id(const Chunk& c) {
  Sha256Digest d;
  Sha256Value v{};
  d.Init();
  d.Update(c.data, c.size);
  d.Final(v);
  return std::string(v.begin(), v.end());
}

// Bytes of the distinct chunks' frames at `level`, on `threads` threads;
// seconds of one core per MiB in *secondsPerMiB.
uint64_t Compressed(const std::vector<Chunk>& chunks, int level, unsigned threads, double* cpuSeconds) {
  // One slot per thread: each thread writes only its own index, so no lock is needed.
  std::vector<uint64_t> sizes(threads, 0);
  std::vector<double> cpu(threads, 0.0);
  std::vector<std::jthread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ZstdCompressor z(level);
      Bytes frame;
      const auto start = std::chrono::steady_clock::now();
      // The threads share the chunks by stride: with 4 threads, thread 1 takes chunks 1, 5, 9 and
      // so on.
      for (size_t i = t; i < chunks.size(); i += threads) {
        frame.clear();
        z.Compress({chunks[i].data, chunks[i].size}, frame);
        sizes[t] += frame.size();
      }
      // Elapsed time of this thread's whole loop, in seconds; main divides the sample's MiB by the
      // sum to get a speed.
      cpu[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  // Destroying a jthread joins it, so every slot is final before the sums below read it.
  pool.clear();
  if (cpuSeconds) {
    *cpuSeconds = 0;
    for (double c : cpu) *cpuSeconds += c;
  }
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  return total;
}

// Keeps the first chunk of each content, in the order given. A caller that passes ids also
// receives the set of digests, which replaces what it held.
std::vector<Chunk> Distinct(const std::vector<Chunk>& chunks, std::set<std::string>* ids = nullptr) {
  std::set<std::string> seen;
  std::vector<Chunk> out;
  for (const Chunk& c : chunks)
    if (seen.insert(Id(c)).second) out.push_back(c);
  if (ids) *ids = std::move(seen);
  return out;
}

// Compresses in one call into a buffer with room for growth: 1,000,000 bytes of input get
// 1,010,600. Returns 0 if libbz2 reports an error. Lengths pass through unsigned, so the input has
// to stay below 4 GiB.
uint64_t Bzip2Size(const Bytes& data) {
  std::vector<char> out(data.size() + data.size() / 100 + 600);
  unsigned n = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
    return 0;
  return n;
}

double MiB(uint64_t b) { return static_cast<double>(b) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: chunk_params_bench OLD-CLIENT NEW-CLIENT [SAMPLE-MIB]\n");
    return 2;
  }
  const std::vector<Bytes> oldUnits = Units(argv[1]), newUnits = Units(argv[2]);
  const uint64_t sampleBytes = (argc > 3 ? std::stoull(argv[3]) : 32) << 20;
  // hardware_concurrency may return 0, and with no threads Compressed would add up nothing.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  uint64_t total = 0;
  for (const Bytes& u : newUnits) total += u.size();
  std::printf("chunk sizes (min avg/4, max 4 avg), zstd level 9, %.0f MiB of content:\n", MiB(total));
  std::printf("  %8s %8s %10s %12s %11s %16s\n", "avg KiB", "chunks", "mean KiB", "store MiB", "index KiB",
              "patch MiB (new)");
  for (uint32_t avg : {16u << 10, 32u << 10, 64u << 10, 128u << 10, 256u << 10}) {
    const ChunkParams p{avg / 4, avg, avg * 4};
    std::set<std::string> oldIds;
    // Only the digests of the old client matter here; the returned chunks are dropped.
    Distinct(Cut(oldUnits, p), &oldIds);
    const std::vector<Chunk> now = Distinct(Cut(newUnits, p));
    std::vector<Chunk> fresh;
    // What the old client lacks when cut with the same parameters is what a patch has to carry.
    for (const Chunk& c : now)
      if (!oldIds.count(Id(c))) fresh.push_back(c);
    const uint64_t store = Compressed(now, 9, threads, nullptr);
    const uint64_t patch = Compressed(fresh, 9, threads, nullptr);
    // The mean divides all content, repeats included, by the number of distinct chunks, so
    // duplicates raise it. The index is reckoned at 72 bytes per distinct chunk: 10,000 chunks
    // show as 703 KiB.
    std::printf("  %8u %8zu %10.1f %12.1f %11.0f %10.2f (%zu)\n", avg >> 10, now.size(),
                static_cast<double>(total) / static_cast<double>(now.size()) / 1024, MiB(store),
                static_cast<double>(now.size() * 72) / 1024, MiB(patch), fresh.size());
  }

  // A sample of the content at the default chunk size, at each level.
  Bytes sample;
  for (const Bytes& u : newUnits) {
    // The sample never exceeds sampleBytes, so the subtraction cannot wrap. With 32 MiB wanted and
    // units of 20 and 30 MiB, it takes 20 and then 12.
    const size_t take = std::min<uint64_t>(u.size(), sampleBytes - sample.size());
    sample.insert(sample.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(take));
    if (sample.size() >= sampleBytes) break;
  }
  const std::vector<Bytes> sampleUnits{sample};  // the chunks point into it
  const std::vector<Chunk> chunks = Cut(sampleUnits, kDefaultChunkParams);
  const uint64_t bz2 = Bzip2Size(sample);
  std::printf("zstd levels on %.0f MiB at 16/64/256 KiB chunks; bzip2 -9 of the same bytes: %.2f MiB:\n",
              MiB(sample.size()), MiB(bz2));
  std::printf("  %6s %10s %14s %16s %16s\n", "level", "MiB", "vs bzip2 -9", "MiB/s one core", "decode MiB/s");
  for (int level : {3, 6, 9, 12, 15, 19}) {
    double cpu = 0;
    // Repeated chunks are not removed here, so the size covers the same bytes that bzip2
    // compressed. One thread makes the time that of one core.
    const uint64_t size = Compressed(chunks, level, 1, &cpu);
    // Decoding speed: every chunk of the sample once.
    ZstdCompressor z(level);
    // The frames are made again and kept, so that the timed loop below holds no compression.
    std::vector<Bytes> frames;
    for (const Chunk& c : chunks) {
      frames.emplace_back();
      z.Compress({c.data, c.size}, frames.back());
    }
    ZstdDecompressor d;
    Bytes out;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < chunks.size(); ++i) {
      // The output is sized to the chunk's known length before decoding; this resize is part of
      // the measured time.
      out.resize(chunks[i].size);
      d.Decompress(frames[i], out);
    }
    const double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %6d %10.2f %13.3fx %16.1f %16.0f\n", level, MiB(size),
                static_cast<double>(size) / static_cast<double>(bz2), MiB(sample.size()) / cpu,
                MiB(sample.size()) / decode);
  }
  return 0;
}
