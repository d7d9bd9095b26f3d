#pragma once
// bzip2 compression at block size 9: the stream `bzip2 -9` writes, fed in
// pieces. Every failure throws Bz2Error naming the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/UniqueFd.h"

class Bz2Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Receives bytes in order; a call may bring any number of them.
using ByteSink = std::function<void(const char* data, size_t size)>;

class Bz2Compressor {
 public:
  // source names the file being compressed in errors.
  explicit Bz2Compressor(const std::filesystem::path& source);
  ~Bz2Compressor();
  Bz2Compressor(const Bz2Compressor&) = delete;
  Bz2Compressor& operator=(const Bz2Compressor&) = delete;

  // Feeds data (or, with finish, the end of the stream); out receives each
  // piece of compressed output. Nothing may be fed after finish.
  void Feed(const char* data, size_t size, bool finish, const ByteSink& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
