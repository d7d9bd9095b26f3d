#include "codec/ParallelBz2.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "codec/Bz2Bits.h"

namespace {

using bz2bits::kBlockMagic;
using bz2bits::kEndMagic;

constexpr size_t kHeldOutput = size_t{4} << 20;       // a block's output kept until its turn
// The output of all blocks kept at once: as much as the few blocks per
// thread that are always let in can keep, so that only the extra blocks
// below can ever be decoded twice.
constexpr size_t kHeldBudget = size_t{48} << 20;
// The blocks in flight: a few per thread and, beyond those, blocks that are
// whole streams (a batch of small files is one short stream each) as long
// as they hold little input and little output is waiting, so that the
// threads never run dry while the hand-over writes files.
constexpr size_t kSmallWindowPerThread = size_t{1} << 20;
constexpr size_t kMaxBlocksPerThread = 64;
constexpr size_t kOutStep = size_t{256} << 10;
constexpr size_t kPiece = 65536;
constexpr size_t kCompactAt = size_t{1} << 20;

// For each byte value: bit s (block magic) or 8 + s (end magic) when a magic
// starting at bit s of the byte before puts this value in this byte.
struct MagicFilter {
  std::array<uint16_t, 256> mask{};
  MagicFilter() {
    for (unsigned s = 0; s < 8; ++s) {
      mask[(kBlockMagic >> (32 + s)) & 0xff] |= static_cast<uint16_t>(1u << s);
      mask[(kEndMagic >> (32 + s)) & 0xff] |= static_cast<uint16_t>(1u << (8 + s));
    }
  }
};
const MagicFilter kFilter;

class Inflater {
 public:
  Inflater() : init_(BZ2_bzDecompressInit(&s_, 0, 0)) {}
  ~Inflater() {
    if (init_ == BZ_OK) BZ2_bzDecompressEnd(&s_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  int InitResult() const { return init_; }
  bz_stream& operator*() { return s_; }

 private:
  bz_stream s_{};
  int init_;
};

struct Job {
  explicit Job(std::atomic<size_t>& heldBytes) : held(heldBytes) {}
  ~Job() { held -= accounted; }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  std::atomic<size_t>& held;  // the output all jobs keep
  size_t accounted = 0;       // this job's share of it
  std::vector<uint8_t> src;  // the bytes that hold the block's bits
  unsigned shift = 0;        // where in src[0] the block starts
  uint64_t bits = 0;
  int level = 9;
  uint32_t crc = 0;
  std::vector<uint8_t> frame;  // the block as a one-block stream (kept for a redo)
  std::vector<char> out;
  bool ok = false;
  bool redo = false;   // verified, but too large to keep: decoded again while handed over
  bool done = false;   // under the pool's mutex
  std::atomic<bool> cancelled{false};
};

void BuildFrame(Job& job) {
  job.frame.reserve(job.src.size() + 16);
  bz2bits::BitWriter w(job.frame);
  w.Put('B', 8);
  w.Put('Z', 8);
  w.Put('h', 8);
  w.Put(static_cast<uint64_t>('0' + job.level), 8);
  w.Copy(job.src.data(), job.shift, job.shift + job.bits);
  w.Put(kEndMagic, 48);
  w.Put(job.crc, 32);  // the combined CRC of one block is its own
  w.Flush();
  job.src = {};
}

// Decodes a one-block stream, handing each piece of output to sink (which
// may refuse it: false). True when the stream ended, verified, exactly at
// the end of the frame.
template <class Sink>
bool DecodeFrame(const std::vector<uint8_t>& frame, const std::atomic<bool>* cancelled, Sink&& sink) {
  Inflater z;
  if (z.InitResult() != BZ_OK) return false;
  (*z).next_in = const_cast<char*>(reinterpret_cast<const char*>(frame.data()));
  (*z).avail_in = static_cast<unsigned>(frame.size());
  for (;;) {
    auto [dst, room] = sink.Room();
    (*z).next_out = dst;
    (*z).avail_out = static_cast<unsigned>(room);
    const int r = BZ2_bzDecompress(&*z);
    const size_t produced = room - (*z).avail_out;
    if (!sink.Took(produced)) return false;
    if (r == BZ_STREAM_END) return (*z).avail_in == 0;
    if (r != BZ_OK || (produced == 0 && (*z).avail_in == 0)) return false;
    if (cancelled && cancelled->load(std::memory_order_relaxed)) return false;
  }
}

// Keeps the output of a block up to kHeldOutput; beyond that only counts it.
struct HoldingSink {
  explicit HoldingSink(Job& j) : job(j) {}
  Job& job;
  size_t used = 0;
  bool keep = true;
  std::vector<char> scratch;
  std::pair<char*, size_t> Room() {
    if (!keep) return {scratch.data(), scratch.size()};
    // The first step is sized to the block: most blocks of a batch are small
    // files, and every byte of room is zeroed before it is used.
    const size_t step = job.out.empty() ? std::clamp<size_t>(job.frame.size() * 8, size_t{16} << 10, kOutStep) : kOutStep;
    if (job.out.size() - used < step) {
      const size_t grow = used + step - job.out.size();
      if (job.held.fetch_add(grow) + grow > kHeldBudget) {
        job.held -= grow;
        Drop();
        return {scratch.data(), scratch.size()};
      }
      job.accounted += grow;
      job.out.resize(used + step);
    }
    return {job.out.data() + used, job.out.size() - used};
  }
  bool Took(size_t n) {
    if (!keep) return true;
    used += n;
    if (used > kHeldOutput) Drop();
    return true;
  }
  // Too much to keep: the block is only verified, and decoded again while
  // it is handed over.
  void Drop() {
    keep = false;
    job.out = {};
    job.held -= job.accounted;
    job.accounted = 0;
    scratch.resize(kOutStep);
  }
};

struct Item {
  enum class Kind { Block, End, Fallback, Fail };
  explicit Item(Kind k) : kind(k) {}
  Kind kind;
  std::shared_ptr<Job> job;
  uint64_t at = 0;           // bit: start of the block / of the fallback / of the end magic
  uint64_t streamStart = 0;  // byte
  int level = 9;
  uint64_t endByte = 0;      // End: the byte after the stream
  uint32_t crc = 0;          // End: the stored combined CRC
  int code = 0;              // Fail
  uint64_t position = 0;     // Fail
  size_t input = 0;          // Block: the compressed bytes it holds
};

// A block of the given CRC and of a length in bits that leaves `shift` bits
// in the last byte after a 32-bit header: put before the bits of a stream
// that begin at a proven block boundary, it lets libbz2 carry on from there
// with the combined CRC of the blocks before it and with the input's byte
// alignment, so that what it reports maps back to the original positions.
struct Pad {
  std::vector<uint8_t> stream;
  uint64_t endMagic = 0;
  size_t contentSize = 0;
};

std::optional<Pad> MakePad(uint32_t crc, unsigned shift) {
  // Contents of a few varied bytes give lengths of every remainder within
  // a handful of tries.
  for (uint32_t seed = 1; seed <= 4096; ++seed) {
    {
      std::string content;
      uint32_t x = seed * 2654435761u;
      for (uint32_t i = 0; i < 2 + seed % 6; ++i) {
        x = x * 1103515245u + 12345u;
        content += static_cast<char>(x >> 16);
      }
      content += bz2bits::ForgeCrc(bz2bits::BlockCrc(reinterpret_cast<const uint8_t*>(content.data()), content.size()), crc);
      Pad pad;
      pad.stream.resize(content.size() + 600);
      unsigned size = static_cast<unsigned>(pad.stream.size());
      if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(pad.stream.data()), &size, content.data(),
                                   static_cast<unsigned>(content.size()), 1, 0, 0) != BZ_OK)
        return std::nullopt;
      const auto block = bz2bits::ParseSingleBlock(pad.stream.data(), size);
      if (!block || block->crc != crc || (block->endMagic - 32) % 8 != shift) continue;
      pad.stream.resize(size);
      pad.endMagic = block->endMagic;
      pad.contentSize = content.size();
      return pad;
    }
  }
  return std::nullopt;
}

// libbz2 decoding the rest of a stream from a proven block boundary on.
struct Sequential {
  Inflater z;
  std::vector<uint8_t> prefix;  // header and pad before the original bytes
  size_t prefixUsed = 0;
  uint64_t src = 0;             // the next original byte to give it
  size_t skip = 0;              // output of the pad, not the consumer's
  uint64_t streamStart = 0;
  bool outputPending = false;
};

}  // namespace

struct ParallelBz2Decoder::Impl {
  Impl(Bz2Consumer& consumer, unsigned threads, uint64_t maxBlockBytes)
      : consumer_(consumer), maxBlockBits_(maxBlockBytes * 8) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    maxBlocks_ = 4 * threads + 4;
    maxSmallBlocks_ = kMaxBlocksPerThread * threads;
    smallWindow_ = kSmallWindowPerThread * threads;
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Impl() {
    CancelAll();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
  }

  bool Feed(const char* data, size_t n);
  Outcome Finish();

 private:
  enum class Scan { Header, FirstMagic, Search, EndCrc, Idle };

  uint64_t End() const { return base_ + buf_.size(); }
  uint8_t At(uint64_t byte) const { return buf_[static_cast<size_t>(byte - base_)]; }
  uint64_t Bits(uint64_t bit, unsigned n) const {
    return bz2bits::ReadBits(buf_.data(), buf_.size(), bit - base_ * 8, n);
  }
  static uint64_t KeepFor(uint64_t bit, uint64_t streamStart) {
    return bit == streamStart * 8 + 32 ? streamStart : bit / 8;
  }

  void Work();
  bool ScanInput();
  bool FindMagic(uint64_t& at, bool& isEnd);
  void PushBlock(uint64_t from, uint64_t to);
  // Hands the rest of the stream, from the current block on, to the
  // sequential decoder and stops scanning.
  void PushFallback();
  void Pump(bool drain);
  void DeliverReady(bool wait);
  bool HandleNext(Bz2Consumer::Next next, uint64_t end);
  void StartSequential(uint64_t at, uint64_t streamStart, int level);
  bool RunSequential();
  bool Give(const char* data, size_t n);
  void Fail(int code, uint64_t position, uint64_t streamStart);
  void CancelAll();
  void Compact();

 public:
  uint64_t Unsettled() const;

 private:

  Bz2Consumer& consumer_;
  const uint64_t maxBlockBits_;

  // Input not yet handed over: buf_[0] is input byte base_.
  std::vector<uint8_t> buf_;
  uint64_t base_ = 0;

  // The scanner, ahead of the hand-over.
  Scan scan_ = Scan::Header;
  uint64_t streamPos_ = 0;
  unsigned headerGot_ = 0;
  int level_ = 9;
  uint64_t blockStart_ = 0;
  uint64_t searchPos_ = 0;
  uint64_t endMagic_ = 0;
  // The next magic, found while there was no room for the block before it.
  std::optional<std::pair<uint64_t, bool>> found_;

  std::atomic<size_t> held_{0};  // before the jobs that count in it
  std::deque<Item> items_;
  size_t blocksInFlight_ = 0;
  size_t inputInFlight_ = 0;
  size_t maxBlocks_ = 8;
  size_t maxSmallBlocks_ = 128;
  size_t smallWindow_ = 0;

  // The hand-over.
  uint32_t combined_ = 0;
  bool stopped_ = false;
  bool closed_ = false;  // the consumer's last stream ended at closedAt_
  uint64_t closedAt_ = 0;
  std::optional<Sequential> seq_;

  // The pool.
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool quit_ = false;
  std::vector<std::thread> workers_;
};

void ParallelBz2Decoder::Impl::Work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!job->cancelled.load(std::memory_order_relaxed)) {
      BuildFrame(*job);
      HoldingSink sink(*job);
      job->ok = DecodeFrame(job->frame, &job->cancelled, sink);
      if (sink.keep) {
        job->out.resize(sink.used);
        job->frame = {};
      } else {
        job->redo = job->ok;
      }
    }
    {
      std::lock_guard lock(mu_);
      job->done = true;
    }
    done_.notify_one();
  }
}

bool ParallelBz2Decoder::Impl::FindMagic(uint64_t& at, bool& isEnd) {
  const uint64_t avail = End() * 8;
  for (uint64_t j = searchPos_ / 8 + 1;; ++j) {
    const uint64_t p0 = (j - 1) * 8;
    if (p0 + 48 > avail) {
      searchPos_ = std::max(searchPos_, p0);
      return false;
    }
    const unsigned mask = kFilter.mask[At(j)];
    if (mask == 0) continue;
    for (unsigned s = 0; s < 8; ++s) {
      if (!(mask & (0x101u << s))) continue;
      const uint64_t p = p0 + s;
      if (p < searchPos_) continue;
      if (p + 48 > avail) {
        searchPos_ = p;
        return false;
      }
      const uint64_t m = Bits(p, 48);
      if (m == kBlockMagic || m == kEndMagic) {
        at = p;
        isEnd = m == kEndMagic;
        return true;
      }
    }
  }
}

void ParallelBz2Decoder::Impl::PushFallback() {
  Item item(Item::Kind::Fallback);
  item.at = blockStart_;
  item.streamStart = streamPos_;
  item.level = level_;
  items_.push_back(item);
  scan_ = Scan::Idle;
}

void ParallelBz2Decoder::Impl::PushBlock(uint64_t from, uint64_t to) {
  auto job = std::make_shared<Job>(held_);
  job->shift = from & 7;
  job->bits = to - from;
  job->level = level_;
  job->crc = to - from >= 80 ? static_cast<uint32_t>(Bits(from + 48, 32)) : 0;
  job->src.assign(buf_.begin() + static_cast<ptrdiff_t>(from / 8 - base_),
                  buf_.begin() + static_cast<ptrdiff_t>((to + 7) / 8 - base_));
  Item item(Item::Kind::Block);
  item.job = job;
  item.at = from;
  item.streamStart = streamPos_;
  item.level = level_;
  item.input = job->src.size();
  inputInFlight_ += item.input;
  items_.push_back(std::move(item));
  ++blocksInFlight_;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
}

// Reads ahead as far as the input and the room for blocks allow. True when
// it stopped for room.
bool ParallelBz2Decoder::Impl::ScanInput() {
  for (;;) {
    switch (scan_) {
      case Scan::Idle:
        return false;
      case Scan::Header: {
        while (headerGot_ < 4 && streamPos_ + headerGot_ < End()) {
          const uint8_t b = At(streamPos_ + headerGot_);
          const bool ok = headerGot_ == 0 ? b == 'B' : headerGot_ == 1 ? b == 'Z' : headerGot_ == 2 ? b == 'h'
                                                                                          : b >= '1' && b <= '9';
          if (!ok) {
            Item item(Item::Kind::Fail);
            item.code = BZ_DATA_ERROR_MAGIC;
            item.position = streamPos_ + headerGot_ + 1;
            item.streamStart = streamPos_;
            items_.push_back(item);
            scan_ = Scan::Idle;
            return false;
          }
          ++headerGot_;
        }
        if (headerGot_ < 4) return false;
        level_ = At(streamPos_ + 3) - '0';
        blockStart_ = streamPos_ * 8 + 32;
        scan_ = Scan::FirstMagic;
        break;
      }
      case Scan::FirstMagic: {
        if (blockStart_ + 48 > End() * 8) return false;
        const uint64_t m = Bits(blockStart_, 48);
        if (m == kBlockMagic) {
          searchPos_ = blockStart_ + 48;
          found_.reset();
          scan_ = Scan::Search;
        } else if (m == kEndMagic) {
          endMagic_ = blockStart_;
          scan_ = Scan::EndCrc;
        } else {
          PushFallback();
          return false;
        }
        break;
      }
      case Scan::Search: {
        if (blocksInFlight_ >= maxBlocks_ && (blocksInFlight_ >= maxSmallBlocks_ || inputInFlight_ >= smallWindow_ ||
                                              held_ >= kHeldBudget / 4))
          return true;
        if (!found_) {
          uint64_t at = 0;
          bool isEnd = false;
          if (!FindMagic(at, isEnd)) {
            if (End() * 8 - blockStart_ > maxBlockBits_) {
              // No real block is this long: leave it to the sequential decoder.
              PushFallback();
            }
            return false;
          }
          found_.emplace(at, isEnd);
        }
        const auto [at, isEnd] = *found_;
        const bool wholeStream = isEnd && blockStart_ == streamPos_ * 8 + 32;
        if (blocksInFlight_ >= maxBlocks_ && !wholeStream) return true;  // kept for when there is room
        found_.reset();
        PushBlock(blockStart_, at);
        if (isEnd) {
          endMagic_ = at;
          scan_ = Scan::EndCrc;
        } else {
          blockStart_ = at;
          searchPos_ = at + 48;
        }
        break;
      }
      case Scan::EndCrc: {
        if (endMagic_ + 80 > End() * 8) return false;
        Item item(Item::Kind::End);
        item.at = endMagic_;
        item.streamStart = streamPos_;
        item.level = level_;
        item.crc = static_cast<uint32_t>(Bits(endMagic_ + 48, 32));
        item.endByte = (endMagic_ + 80 + 7) / 8;
        items_.push_back(item);
        streamPos_ = item.endByte;
        headerGot_ = 0;
        scan_ = Scan::Header;
        break;
      }
    }
  }
}

bool ParallelBz2Decoder::Impl::Give(const char* data, size_t n) {
  if (n == 0 || consumer_.Data(data, n)) return true;
  stopped_ = true;
  CancelAll();
  seq_.reset();
  return false;
}

void ParallelBz2Decoder::Impl::Fail(int code, uint64_t position, uint64_t streamStart) {
  stopped_ = true;
  CancelAll();
  seq_.reset();
  consumer_.Error(code, position, streamStart);
}

void ParallelBz2Decoder::Impl::CancelAll() {
  for (Item& item : items_)
    if (item.job) item.job->cancelled = true;
  items_.clear();
  blocksInFlight_ = 0;
  inputInFlight_ = 0;
  found_.reset();
  scan_ = Scan::Idle;
  std::lock_guard lock(mu_);
  queue_.clear();  // everything queued belongs to the cancelled items
}

// A stream ended and the consumer said what comes next. True to go on.
bool ParallelBz2Decoder::Impl::HandleNext(Bz2Consumer::Next next, uint64_t end) {
  combined_ = 0;
  switch (next) {
    case Bz2Consumer::Next::Continue:
      return true;
    case Bz2Consumer::Next::Stop:
      stopped_ = true;
      CancelAll();
      return false;
    case Bz2Consumer::Next::Last:
      CancelAll();
      if (End() > end) {
        Fail(BZ_PARAM_ERROR, end + 1, end);
      } else {
        closed_ = true;
        closedAt_ = end;
      }
      return false;
  }
  return false;
}

void ParallelBz2Decoder::Impl::DeliverReady(bool wait) {
  while (!items_.empty() && !stopped_ && !seq_) {
    Item& head = items_.front();
    switch (head.kind) {
      case Item::Kind::Block: {
        {
          std::unique_lock lock(mu_);
          if (!head.job->done) {
            if (!wait) return;
            done_.wait(lock, [&] { return head.job->done; });
          }
        }
        wait = false;
        const Item item = std::move(head);
        items_.pop_front();
        --blocksInFlight_;
        inputInFlight_ -= item.input;
        Job& job = *item.job;
        if (!job.ok) {
          // A false boundary or a damaged block: from here on the stream is
          // libbz2's, which reports what the sequential decoder would.
          StartSequential(item.at, item.streamStart, item.level);
          return;
        }
        if (job.redo) {
          std::vector<char> piece(kPiece);
          struct Streaming {
            Impl& impl;
            std::vector<char>& piece;
            std::pair<char*, size_t> Room() { return {piece.data(), piece.size()}; }
            bool Took(size_t n) { return impl.Give(piece.data(), n); }
          } sink{*this, piece};
          DecodeFrame(job.frame, nullptr, sink);
          if (stopped_) return;
        } else if (!Give(job.out.data(), job.out.size())) {
          return;
        }
        combined_ = bz2bits::Combine(combined_, job.crc);
        break;
      }
      case Item::Kind::End: {
        const Item item = head;
        items_.pop_front();
        if (combined_ != item.crc) {
          Fail(BZ_DATA_ERROR, item.endByte, item.streamStart);
          return;
        }
        if (!HandleNext(consumer_.StreamEnd(item.endByte), item.endByte)) return;
        break;
      }
      case Item::Kind::Fallback: {
        const Item item = head;
        items_.pop_front();
        StartSequential(item.at, item.streamStart, item.level);
        return;
      }
      case Item::Kind::Fail: {
        const Item item = head;
        Fail(item.code, item.position, item.streamStart);
        return;
      }
    }
  }
}

void ParallelBz2Decoder::Impl::StartSequential(uint64_t at, uint64_t streamStart, int level) {
  CancelAll();
  seq_.emplace();
  Sequential& s = *seq_;
  s.streamStart = streamStart;
  if (s.z.InitResult() != BZ_OK) {
    Fail(s.z.InitResult(), streamStart, streamStart);
    return;
  }
  if (at == streamStart * 8 + 32) {
    s.src = streamStart;  // the stream's own start: nothing to stand in for
    return;
  }
  const unsigned shift = at & 7;
  const std::optional<Pad> pad = MakePad(combined_, shift);
  if (!pad) {
    Fail(BZ_MEM_ERROR, at / 8, streamStart);
    return;
  }
  bz2bits::BitWriter w(s.prefix);
  w.Put('B', 8);
  w.Put('Z', 8);
  w.Put('h', 8);
  w.Put(static_cast<uint64_t>('0' + level), 8);
  w.Copy(pad->stream.data(), 32, pad->endMagic);
  s.src = at / 8;
  if (shift != 0) {
    // The byte the pad's last bits share with the original's first ones.
    w.Put(At(s.src) & ((1u << (8 - shift)) - 1), 8 - shift);
    ++s.src;
  }
  s.skip = pad->contentSize;
}

// Feeds the sequential decoder what there is. True when its stream ended and
// scanning goes on after it.
bool ParallelBz2Decoder::Impl::RunSequential() {
  std::vector<char> out(kPiece);
  for (;;) {
    Sequential& s = *seq_;
    const bool fromPrefix = s.prefixUsed < s.prefix.size();
    const uint8_t* in = fromPrefix ? s.prefix.data() + s.prefixUsed : buf_.data() + (s.src - base_);
    const size_t n = fromPrefix ? s.prefix.size() - s.prefixUsed : static_cast<size_t>(End() - s.src);
    if (n == 0 && !s.outputPending) return false;
    const unsigned give = static_cast<unsigned>(std::min<size_t>(n, size_t{1} << 30));
    bz_stream& z = *s.z;
    z.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    z.avail_in = give;
    z.next_out = out.data();
    z.avail_out = static_cast<unsigned>(out.size());
    const int r = BZ2_bzDecompress(&z);
    const size_t consumed = give - z.avail_in;
    (fromPrefix ? s.prefixUsed : s.src) += consumed;
    size_t produced = out.size() - z.avail_out;
    s.outputPending = produced == out.size();
    const char* data = out.data();
    const size_t skipped = std::min(s.skip, produced);
    s.skip -= skipped;
    if (!Give(data + skipped, produced - skipped)) return false;
    if (r == BZ_STREAM_END) {
      const uint64_t end = s.src;
      seq_.reset();
      if (!HandleNext(consumer_.StreamEnd(end), end)) return false;
      scan_ = Scan::Header;
      streamPos_ = end;
      headerGot_ = 0;
      return true;
    }
    if (r != BZ_OK) {
      Fail(r, s.src, s.streamStart);
      return false;
    }
    if (consumed == 0 && produced == 0) return false;
  }
}

void ParallelBz2Decoder::Impl::Pump(bool drain) {
  while (!stopped_) {
    if (seq_) {
      if (!RunSequential()) return;
      continue;
    }
    const bool full = ScanInput();
    const bool wait = full || (drain && !items_.empty());
    DeliverReady(wait);
    if (!wait && !seq_) return;
  }
}

uint64_t ParallelBz2Decoder::Impl::Unsettled() const {
  uint64_t keep = End();
  if (seq_) keep = std::min(keep, seq_->src);
  for (const Item& item : items_) {
    if (item.kind == Item::Kind::Block || item.kind == Item::Kind::Fallback)
      keep = std::min(keep, KeepFor(item.at, item.streamStart));
    else if (item.kind == Item::Kind::End)
      keep = std::min(keep, item.at / 8);
    else
      keep = std::min(keep, item.position - 1);
  }
  switch (scan_) {
    case Scan::Header:
    case Scan::FirstMagic:
      keep = std::min(keep, streamPos_);
      break;
    case Scan::Search:
      keep = std::min(keep, KeepFor(blockStart_, streamPos_));
      break;
    case Scan::EndCrc:
      keep = std::min(keep, KeepFor(endMagic_, streamPos_));
      break;
    case Scan::Idle:
      break;
  }
  return keep;
}

void ParallelBz2Decoder::Impl::Compact() {
  const uint64_t keep = Unsettled();
  const size_t drop = static_cast<size_t>(keep - base_);
  if (drop < kCompactAt || drop * 2 < buf_.size()) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(drop));
  base_ = keep;
}

bool ParallelBz2Decoder::Impl::Feed(const char* data, size_t n) {
  if (stopped_) return false;
  if (n == 0) return true;
  if (closed_) {
    Fail(BZ_PARAM_ERROR, closedAt_ + 1, closedAt_);
    return false;
  }
  Compact();
  buf_.insert(buf_.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + n);
  Pump(false);
  return !stopped_;
}

ParallelBz2Decoder::Outcome ParallelBz2Decoder::Impl::Finish() {
  for (;;) {
    Pump(true);
    if (stopped_) return Outcome::Failed;
    if (seq_) return Outcome::Cut;  // it took all the input and wants more
    Item tail(Item::Kind::Fallback);
    tail.streamStart = streamPos_;
    tail.level = level_;
    switch (scan_) {
      case Scan::Idle:
        return Outcome::Complete;  // after the consumer's last stream
      case Scan::Header:
        return headerGot_ == 0 && streamPos_ == End() ? Outcome::Complete : Outcome::Cut;
      case Scan::FirstMagic:
      case Scan::Search:
        tail.at = blockStart_;
        break;
      case Scan::EndCrc:
        tail.at = endMagic_;
        break;
    }
    // What is left of the stream goes to the sequential decoder, which
    // reports an error in it or waits for more, as it would have done.
    items_.push_back(tail);
    scan_ = Scan::Idle;
  }
}

ParallelBz2Decoder::ParallelBz2Decoder(Bz2Consumer& consumer, unsigned threads, uint64_t maxBlockBytes)
    : impl_(std::make_unique<Impl>(consumer, threads, maxBlockBytes)) {}
ParallelBz2Decoder::~ParallelBz2Decoder() = default;
bool ParallelBz2Decoder::Feed(const char* data, size_t n) { return impl_->Feed(data, n); }
ParallelBz2Decoder::Outcome ParallelBz2Decoder::Finish() { return impl_->Finish(); }
uint64_t ParallelBz2Decoder::Unsettled() const { return impl_->Unsettled(); }
