#pragma once
// zstd frames of the chunk store: one frame per chunk, made and read with
// contexts that are kept for the next chunk (each owns its libzstd context).
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class ZstdError : public std::runtime_error {
 public:
  explicit ZstdError(const std::string& message) : std::runtime_error(message) {}
};

class ZstdCompressor {
 public:
  // level: libzstd's 1..19 (22 with ultra). Throws ZstdError when libzstd
  // refuses it or cannot make a context.
  explicit ZstdCompressor(int level);
  ~ZstdCompressor();
  ZstdCompressor(ZstdCompressor&&) noexcept;
  ZstdCompressor& operator=(ZstdCompressor&&) noexcept;

  // Appends one frame holding `in` (its content size written in the frame
  // header, no checksum: chunks are named by their SHA-256) to out.
  void Compress(std::span<const uint8_t> in, std::vector<uint8_t>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ZstdDecompressor {
 public:
  ZstdDecompressor();
  ~ZstdDecompressor();
  ZstdDecompressor(ZstdDecompressor&&) noexcept;
  ZstdDecompressor& operator=(ZstdDecompressor&&) noexcept;

  // Decodes `frame`, which must be exactly one zstd frame, into out, which
  // must come out exactly full: out.size() is the stated size and bounds
  // the work (nothing is written past it, however much the frame claims or
  // would inflate to). Throws ZstdError saying what is wrong with the frame:
  // not one whole frame, larger or smaller than stated, or corrupt.
  void Decompress(std::span<const uint8_t> frame, std::span<uint8_t> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
