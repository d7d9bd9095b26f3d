#pragma once
// Reading a client file once: its MD5 and SHA-256 and, when asked, its bzip2 -9 stream.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "codec/Bz2Compress.h"

struct FileDigest {
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 32> sha256{};
  uint64_t contentBytes = 0;
};

// In each of these, bytesRead (when given) grows as the file is read, and
// also (when given) receives every byte read, in order, from one thread at
// a time, which need not be the caller's.

// MD5 and SHA-256 of the whole file.
FileDigest HashFile(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead = nullptr,
                    const ByteSink* also = nullptr);

// MD5 and SHA-256 of source while compressing it (block size 9) into
// target. The stream goes to a durable write's temporary first and is renamed
// over target only when complete; it is not flushed (the caller flushes the
// root). Returns the digests; *compressedBytes receives target's size.
FileDigest HashAndCompress(const std::filesystem::path& source, const std::filesystem::path& target,
                           uint64_t* compressedBytes, std::atomic<uint64_t>* bytesRead = nullptr,
                           const ByteSink* also = nullptr);

// A small file's whole content, and its digests and compression from
// memory (source names it in errors), as the two above make them.
std::vector<char> ReadContent(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead = nullptr);
FileDigest HashBytes(std::span<const char> content);
// Returns target's size.
uint64_t CompressBytes(std::span<const char> content, const std::filesystem::path& source,
                       const std::filesystem::path& target);
