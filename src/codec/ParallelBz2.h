#pragma once
// bzip2 decoding on every core, with the results of the sequential decoder.
//
// A bzip2 stream is a header ("BZh" and a level digit), blocks that each
// start with a 48-bit magic at any bit position and carry their own CRC, and
// an end-of-stream magic with the combined CRC of the blocks. The decoder
// looks for the magics as the compressed bytes arrive, re-frames each block
// as a one-block stream that libbz2 decodes on its own, decodes the blocks on
// a pool of threads and hands their output to the consumer strictly in order.
// A block that does not decode or fails its CRC (a magic inside the data of a
// block is a false boundary) sends the rest of its stream to libbz2 in the
// ordinary sequential way, starting at the last boundary that has been
// proven, so the consumer sees exactly what a sequential decoder produces:
// the same bytes, the same stream ends, and the same error code at the same
// input position. Several streams back to back (one per file of a batch)
// decode concurrently; each still ends in order.
//
// Memory stays bounded whatever the input: a bounded number of blocks is in
// flight, and a block that expands beyond a few MiB is only verified by its
// worker and decoded again while it is handed over.
//
// All consumer calls are made on the thread that calls Feed and Finish, from
// inside those calls. The decoder is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>

class Bz2Consumer {
 public:
  enum class Next {
    Continue,  // another stream may follow
    Last,      // the input must end here: one more byte is BZ_PARAM_ERROR
    Stop,      // stop decoding now (no further calls)
  };
  virtual ~Bz2Consumer() = default;
  // Decoded bytes of the current stream, in order. False stops decoding.
  virtual bool Data(const char* data, size_t n) = 0;
  // The current stream ended and was verified; end = input bytes up to and
  // including its last byte (counted from the first byte ever fed).
  virtual Next StreamEnd(uint64_t end) = 0;
  // Decoding failed with libbz2's code. position = input bytes the
  // sequential decoder had consumed when it failed, so the failure belongs to
  // the piece of input that holds byte position - 1. streamStart = where the
  // failing stream began (for BZ_DATA_ERROR_MAGIC: where one had to begin).
  // Input after a Last stream is BZ_PARAM_ERROR at its first byte + 1.
  virtual void Error(int code, uint64_t position, uint64_t streamStart) = 0;
};

class ParallelBz2Decoder {
 public:
  // threads = 0: one per core. A block whose compressed bits run on for more
  // than maxBlockBytes without a following magic is no block libbz2 writes:
  // the rest of its stream goes to the sequential decoder, which bounds the
  // input held.
  static constexpr uint64_t kMaxBlockBytes = uint64_t{8} << 20;
  explicit ParallelBz2Decoder(Bz2Consumer& consumer, unsigned threads = 0, uint64_t maxBlockBytes = kMaxBlockBytes);
  ~ParallelBz2Decoder();
  ParallelBz2Decoder(const ParallelBz2Decoder&) = delete;
  ParallelBz2Decoder& operator=(const ParallelBz2Decoder&) = delete;

  // Takes the next piece of input (any size). Hands over what is ready and
  // waits when too much is in flight. False once decoding has stopped (an
  // error was reported, or the consumer stopped it).
  bool Feed(const char* data, size_t n);

  enum class Outcome {
    Complete,  // the input ended at a stream end (or was empty)
    Cut,       // the input ended inside a stream: no error, no stream end
    Failed,    // an error was reported, or the consumer stopped decoding
  };
  // No more input: hands over everything that is left.
  Outcome Finish();

  // The first input byte that a stream end or an error still to come can
  // fall in; the input before it is done with.
  uint64_t Unsettled() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
