#pragma once
// File-system helpers of the publish tool. Every failure throws PublishError
// naming the file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "platform/UniqueFd.h"

class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What "cannot <verb> <path>: <reason>" says for the system's error code.
[[noreturn]] void ThrowErrno(std::string_view verb, const std::filesystem::path& path, int err);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string Hex(std::span<const uint8_t> bytes);

UniqueFd OpenForReading(const std::filesystem::path& path);
// Starts the durable write of target (platform/Files.h), making its folders
// first.
void CreateBeside(DurableFile& file, const std::filesystem::path& target);
void WriteAll(const UniqueFd& fd, const void* data, size_t size, const std::filesystem::path& path);
// Reads up to size bytes; returns 0 at the end of the file.
size_t ReadSome(const UniqueFd& fd, void* data, size_t size, const std::filesystem::path& path);
void RemoveQuietly(const std::filesystem::path& path);

// The durable write of bytes over path: readers see the old or the new
// file, never a part.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
