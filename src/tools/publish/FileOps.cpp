#include "FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void ThrowErrno(std::string_view verb, const std::filesystem::path& path, int err) {
  throw PublishError("cannot " + std::string(verb) + " " + path.string() + ": " + std::strerror(err));
}

UniqueFd OpenForReading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) ThrowErrno("read", path, errno);
  return fd;
}

UniqueFd CreateForWriting(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) ThrowErrno("create the folder of", path, ec.value());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) ThrowErrno("create", path, errno);
  return fd;
}

void WriteAll(int fd, const void* data, size_t size, const std::filesystem::path& path) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowErrno("write", path, n < 0 ? errno : EIO);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

size_t ReadSome(int fd, void* data, size_t size, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("read", path, errno);
    return static_cast<size_t>(n);
  }
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += std::string(kTempSuffix);
  UniqueFd fd = CreateForWriting(temp);
  try {
    WriteAll(fd.Get(), bytes.data(), bytes.size(), temp);
    if (::fsync(fd.Get()) != 0) ThrowErrno("write", temp, errno);
    if (!fd.Reset()) ThrowErrno("write", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno("replace", path, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}
