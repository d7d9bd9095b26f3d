#pragma once
// File-system helpers of the publish tool. Every failure throws PublishError
// naming the file.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the result; a delayed write error shows up here.
  int Close();

 private:
  void Reset();
  int fd_ = -1;
};

// What "cannot <verb> <path>: <reason>" says for errno err.
[[noreturn]] void ThrowErrno(std::string_view verb, const std::filesystem::path& path, int err);

Fd OpenForReading(const std::filesystem::path& path);
// Creates (truncates) path for writing, making its folders first.
Fd CreateForWriting(const std::filesystem::path& path);
void WriteAll(int fd, const void* data, size_t size, const std::filesystem::path& path);
// Reads up to size bytes; returns 0 at the end of the file.
size_t ReadSome(int fd, void* data, size_t size, const std::filesystem::path& path);

// The suffix of every temporary file the tool writes; a run removes the
// ones an interrupted run left behind.
inline constexpr std::string_view kTempSuffix = ".publish-tmp";

// Writes bytes to path + kTempSuffix, flushes it to the disk and renames it
// over path, so that readers see the old or the new file, never a part.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
