#pragma once
// Reading a client file once: its MD5 and SHA-256 and, when asked, its bzip2 -9 stream.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>

struct FileDigest {
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 32> sha256{};
  uint64_t contentBytes = 0;
};

// MD5 and SHA-256 of the whole file. bytesRead, when given, grows as the file is read.
FileDigest HashFile(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead = nullptr);

// MD5 and SHA-256 of source while compressing it (block size 9) into
// target. The stream goes to a durable write's temporary first and is renamed
// over target only when complete; it is not flushed (the caller flushes the
// root). Returns the digests; *compressedBytes receives target's size.
FileDigest HashAndCompress(const std::filesystem::path& source, const std::filesystem::path& target,
                           uint64_t* compressedBytes, std::atomic<uint64_t>* bytesRead = nullptr);
