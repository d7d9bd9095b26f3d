#include "codec/ParallelCompress.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/Bz2Bits.h"
#include "platform/ByteFeed.h"
#include "platform/Files.h"

namespace {

constexpr int kLevel = 9;
// libbz2 closes a block once its run-length coded bytes reach this many.
constexpr size_t kBlockLimit = 100000 * kLevel - 19;
constexpr size_t kRead = size_t{1} << 20;
// Read buffers the content sink may lag behind the reading by.
constexpr size_t kContentLag = 8;

constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL, kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;

// Cuts the input into pieces that are exactly the blocks libbz2 makes of
// the whole file: the same run-length coding (runs of 4 to 255 equal bytes
// take 5 bytes, shorter runs their length) and the same rule, a block is
// full once the runs closed in it reach the limit, and the byte that closed
// the last of them begins the next block. Compressed alone, each piece is
// then one block, and the joined stream is the one bzip2 -9 writes.
class Splitter {
 public:
  // How many bytes of data belong to the current piece (fewer than size
  // when the piece is full).
  size_t Take(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
      // Eight bytes at once while no run among them reaches four bytes (the
      // rest of almost any file) and the piece cannot fill up among them:
      // every byte then costs one, closed or in the open run.
      if (size - i >= 8 && flushed_ + Cost(runLength_) + 7 < kBlockLimit) {
        uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        const uint64_t equal = ~(word ^ ((word << 8) | runByte_));
        // High bit of byte k: byte k repeats the byte before it.
        const uint64_t same = ((equal & kLow7) + kOnes) & equal & kHigh;
        const bool first = same & 0x80, second = same & 0x8000;
        const bool longRun = (same & (same << 8) & (same << 16)) != 0 || (first && runLength_ >= 3) ||
                             (first && second && runLength_ >= 2);
        if (!longRun) {
          // At the start of a piece byte 0 only seems to repeat (no run is
          // open); it is then the open run only when bytes 1 to 7 repeat it,
          // which is a run of four and never comes here.
          const size_t open = 1 + ((same >> 63) & 1) + ((same >> 63) & (same >> 55) & 1);
          flushed_ += Cost(runLength_) + 8 - open;
          runByte_ = static_cast<unsigned char>(word >> 56);
          runLength_ = open;
          i += 8;
          continue;
        }
      }
      // Byte by byte up to the next word: long runs, and the end of a piece.
      for (const size_t end = std::min(size, i + 8); i < end; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == runByte_ && runLength_ > 0 && runLength_ < 255) {
          ++runLength_;
          continue;
        }
        const size_t closed = flushed_ + Cost(runLength_);
        if (closed >= kBlockLimit) return i;
        flushed_ = closed;
        runByte_ = b;
        runLength_ = 1;
      }
    }
    return i;
  }
  void NewPiece() { flushed_ = runLength_ = 0; }

 private:
  static size_t Cost(size_t run) { return run < 4 ? run : 5; }
  size_t flushed_ = 0;
  size_t runLength_ = 0;
  unsigned char runByte_ = 0;
};

// A stretch of a read buffer; a piece is the stretches of one block.
struct Segment {
  std::shared_ptr<const FeedBuffer> buffer;
  size_t offset = 0, size = 0;
};
using Piece = std::vector<Segment>;

struct Compressed {
  std::unique_ptr<uint8_t[]> stream;
  size_t size = 0;
  bz2bits::SingleBlock block;
};

class BzMemory {
 public:
  BzMemory() = default;
  BzMemory(const BzMemory&) = delete;
  BzMemory& operator=(const BzMemory&) = delete;
  ~BzMemory() {
    for (auto& [size, p] : free_) std::free(p);
  }
  static void* Alloc(void* self, int n, int m) {
    auto& free = static_cast<BzMemory*>(self)->free_;
    const size_t size = static_cast<size_t>(n) * static_cast<size_t>(m);
    for (auto it = free.begin(); it != free.end(); ++it)
      if (it->first == size) {
        void* p = it->second;
        free.erase(it);
        return p;
      }
    void* p = std::malloc(size);
    if (p) static_cast<BzMemory*>(self)->sizes_.emplace_back(p, size);
    return p;
  }
  static void Free(void* self, void* p) {
    auto* m = static_cast<BzMemory*>(self);
    for (const auto& [q, size] : m->sizes_)
      if (q == p) {
        m->free_.emplace_back(size, p);
        return;
      }
    std::free(p);
  }

 private:
  std::vector<std::pair<size_t, void*>> free_;   // ready for the next piece
  std::vector<std::pair<void*, size_t>> sizes_;  // every array it handed out
};

Compressed CompressPiece(const Piece& piece, const std::filesystem::path& source, BzMemory& memory) {
  size_t bytes = 0;
  for (const Segment& seg : piece) bytes += seg.size;
  Compressed c;
  const size_t room = bytes + bytes / 100 + 600;
  c.stream = std::make_unique_for_overwrite<uint8_t[]>(room);
  bz_stream z{};
  z.bzalloc = &BzMemory::Alloc;
  z.bzfree = &BzMemory::Free;
  z.opaque = &memory;
  int r = BZ2_bzCompressInit(&z, kLevel, 0, 0);
  if (r == BZ_OK) {
    z.next_out = reinterpret_cast<char*>(c.stream.get());
    z.avail_out = static_cast<unsigned>(room);
    // The piece never fills the block, so running mode takes every stretch
    // without closing it; finishing then writes the one block.
    for (const Segment& seg : piece) {
      z.next_in = const_cast<char*>(seg.buffer->bytes.get() + seg.offset);
      z.avail_in = static_cast<unsigned>(seg.size);
      while (r == BZ_OK && z.avail_in > 0) r = BZ2_bzCompress(&z, BZ_RUN) == BZ_RUN_OK ? BZ_OK : BZ_SEQUENCE_ERROR;
    }
    if (r == BZ_OK) {
      do r = BZ2_bzCompress(&z, BZ_FINISH);
      while (r == BZ_FINISH_OK && z.avail_out > 0);
    }
    c.size = room - z.avail_out;
    BZ2_bzCompressEnd(&z);
  }
  if (r != BZ_STREAM_END)
    throw Bz2Error("libbz2 failed with " + std::to_string(r) + " while compressing " + source.string());
  const auto block = bz2bits::ParseSingleBlock(c.stream.get(), c.size);
  if (!block) throw Bz2Error("a piece of " + source.string() + " did not compress to one bzip2 block");
  c.block = *block;
  return c;
}

// A fixed set of threads running the compressions.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void Submit(std::packaged_task<Compressed(BzMemory&)> task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    BzMemory memory;
    for (;;) {
      std::packaged_task<Compressed(BzMemory&)> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task(memory);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Compressed(BzMemory&)>> tasks_;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// Reads up to size bytes; 0 at the end of the file.
size_t ReadSome(const UniqueFd& in, char* data, size_t size, const std::filesystem::path& source) {
  int err = 0;
  const int64_t n = FileRead(in, data, size, err);
  if (n < 0) throw Bz2Error("cannot read " + source.string() + ": " + ErrorText(err));
  return static_cast<size_t>(n);
}

}  // namespace

unsigned ParallelCompressThreads(const std::filesystem::path& source) {
  const unsigned cores = std::thread::hardware_concurrency();
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(source, ec);
  return cores > 1 && !ec && size >= 2 * kBlockLimit ? cores : 0;
}

uint64_t ParallelCompress(const UniqueFd& in, const std::filesystem::path& source, const ByteSink& content, const ByteSink& out,
                          unsigned threads) {
  threads = std::max(1u, threads);
  std::vector<uint8_t> joined;
  bz2bits::BitWriter w(joined);
  for (char c : std::string("BZh") + static_cast<char>('0' + kLevel)) w.Put(static_cast<unsigned char>(c), 8);
  uint32_t combined = 0;
  // Outlives every piece and the content feed that hold its buffers.
  FeedBufferPool buffers(kRead);
  std::deque<std::future<Compressed>> inFlight;
  auto stitchFront = [&] {
    const Compressed c = inFlight.front().get();
    inFlight.pop_front();
    w.Copy(c.stream.get(), 32, c.block.endMagic);
    combined = bz2bits::Combine(combined, c.block.crc);
    out(reinterpret_cast<const char*>(joined.data()), joined.size());
    joined.clear();  // the writer keeps the bits of a partial byte itself
  };

  uint64_t total = 0;
  {
    Pool pool(threads);
    ByteFeed feed(content, kContentLag);
    Splitter splitter;
    Piece piece;
    auto submitPiece = [&] {
      if (piece.empty()) return;
      std::packaged_task<Compressed(BzMemory&)> task(
          [p = std::move(piece), &source](BzMemory& memory) { return CompressPiece(p, source, memory); });
      piece = Piece();
      inFlight.push_back(task.get_future());
      pool.Submit(std::move(task));
      splitter.NewPiece();
      while (inFlight.size() > 2 * static_cast<size_t>(threads) + 1) stitchFront();
    };
    try {
      for (;;) {
        std::shared_ptr<FeedBuffer> buffer = buffers.Get();
        buffer->size = ReadSome(in, buffer->bytes.get(), kRead, source);
        const size_t n = buffer->size;
        if (n == 0) break;
        total += n;
        if (!feed.Push(buffer)) break;  // Finish says why
        for (size_t at = 0; at < n;) {
          const size_t taken = splitter.Take(buffer->bytes.get() + at, n - at);
          if (taken > 0) piece.push_back({buffer, at, taken});
          at += taken;
          if (at < n) submitPiece();
        }
      }
      feed.Finish();
      submitPiece();
      while (!inFlight.empty()) stitchFront();
    } catch (...) {
      // Let the pool finish what it holds before the futures go away.
      for (auto& f : inFlight) f.wait();
      throw;
    }
  }
  w.Put(bz2bits::kEndMagic, 48);
  w.Put(combined, 32);
  w.Flush();
  out(reinterpret_cast<const char*>(joined.data()), joined.size());
  return total;
}
