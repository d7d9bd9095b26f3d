#pragma once
// The sequential decoder the parallel one must equal: plain libbz2 fed the
// input as it comes, one stream after another, with the same consumer
// interface; and a consumer that writes down everything it is told, so that
// two decoders can be compared call for call.
#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/ParallelBz2.h"

namespace bz2ref {

class SequentialBz2 {
 public:
  explicit SequentialBz2(Bz2Consumer& consumer) : consumer_(consumer) {}
  ~SequentialBz2() {
    if (live_) BZ2_bzDecompressEnd(&s_);
  }
  SequentialBz2(const SequentialBz2&) = delete;
  SequentialBz2& operator=(const SequentialBz2&) = delete;

  bool Feed(const char* data, size_t n) {
    if (stopped_) return false;
    bool pending = false;
    while (n > 0 || pending) {
      if (!live_) {
        if (closed_) return Fail(BZ_PARAM_ERROR, pos_ + 1, pos_);
        const int r = BZ2_bzDecompressInit(&s_, 0, 0);
        if (r != BZ_OK) return Fail(r, pos_, pos_);
        live_ = true;
        streamStart_ = pos_;
      }
      s_.next_in = const_cast<char*>(data);
      s_.avail_in = static_cast<unsigned>(n);
      s_.next_out = out_;
      s_.avail_out = sizeof out_;
      const int r = BZ2_bzDecompress(&s_);
      const size_t consumed = n - s_.avail_in;
      data += consumed;
      n -= consumed;
      pos_ += consumed;
      const size_t produced = sizeof out_ - s_.avail_out;
      pending = produced == sizeof out_;
      if (produced && !consumer_.Data(out_, produced)) {
        stopped_ = true;
        return false;
      }
      if (r == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&s_);
        live_ = false;
        pending = false;
        const Bz2Consumer::Next next = consumer_.StreamEnd(pos_);
        if (next == Bz2Consumer::Next::Stop) {
          stopped_ = true;
          return false;
        }
        closed_ = next == Bz2Consumer::Next::Last;
      } else if (r != BZ_OK) {
        return Fail(r, pos_, streamStart_);
      } else if (consumed == 0 && produced == 0) {
        break;
      }
    }
    return true;
  }

  ParallelBz2Decoder::Outcome Finish() {
    if (stopped_) return ParallelBz2Decoder::Outcome::Failed;
    return live_ && pos_ > streamStart_ ? ParallelBz2Decoder::Outcome::Cut : ParallelBz2Decoder::Outcome::Complete;
  }

 private:
  bool Fail(int code, uint64_t position, uint64_t start) {
    stopped_ = true;
    consumer_.Error(code, position, start);
    return false;
  }

  Bz2Consumer& consumer_;
  bz_stream s_{};
  bool live_ = false;
  bool closed_ = false;
  bool stopped_ = false;
  uint64_t pos_ = 0;
  uint64_t streamStart_ = 0;
  char out_[65536];
};

// Writes down every call: the bytes of each stream, its end, the error.
// lastAfter: streams after which the consumer answers Last (0: never);
// stopAfterBytes: the consumer refuses data once it has this many bytes.
class Recorder : public Bz2Consumer {
 public:
  explicit Recorder(size_t lastAfter = 0, uint64_t stopAfterBytes = UINT64_MAX)
      : lastAfter_(lastAfter), stopAfter_(stopAfterBytes) {}
  bool Data(const char* data, size_t n) override {
    current_.append(data, n);
    total_ += n;
    return total_ <= stopAfter_;
  }
  Next StreamEnd(uint64_t end) override {
    Flush();
    log.push_back("end at " + std::to_string(end));
    ++streams_;
    return lastAfter_ != 0 && streams_ == lastAfter_ ? Next::Last : Next::Continue;
  }
  void Error(int code, uint64_t position, uint64_t streamStart) override {
    Flush();
    log.push_back("error " + std::to_string(code) + " at " + std::to_string(position) + " in stream from " +
                  std::to_string(streamStart));
  }
  void Flush() {
    if (current_.empty()) return;
    log.push_back("data " + std::to_string(current_.size()) + " bytes, hash " + std::to_string(Hash(current_)));
    current_.clear();
  }
  uint64_t Total() const { return total_; }
  std::vector<std::string> log;

 private:
  static uint64_t Hash(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  size_t lastAfter_;
  uint64_t stopAfter_;
  size_t streams_ = 0;
  uint64_t total_ = 0;
  std::string current_;
};

inline std::string OutcomeName(ParallelBz2Decoder::Outcome o) {
  switch (o) {
    case ParallelBz2Decoder::Outcome::Complete:
      return "complete";
    case ParallelBz2Decoder::Outcome::Cut:
      return "cut";
    case ParallelBz2Decoder::Outcome::Failed:
      return "failed";
  }
  return "?";
}

// Feeds input in pieces of the given sizes (the last size repeats) to a
// decoder with Feed and Finish; returns the log with the outcome last.
template <class Decoder>
std::vector<std::string> Run(Decoder& decoder, Recorder& recorder, const std::string& input,
                             const std::vector<size_t>& pieces) {
  size_t at = 0, k = 0;
  bool going = true;
  while (going && at < input.size()) {
    const size_t n = std::min(pieces[std::min(k++, pieces.size() - 1)], input.size() - at);
    going = decoder.Feed(input.data() + at, n);
    at += n;
  }
  const auto outcome = decoder.Finish();
  recorder.Flush();
  recorder.log.push_back(OutcomeName(outcome));
  return recorder.log;
}

}  // namespace bz2ref
