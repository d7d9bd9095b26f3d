#include "FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int Fd::Close() {
  const int r = ::close(fd_);
  fd_ = -1;
  return r;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ThrowErrno(std::string_view verb, const std::filesystem::path& path, int err) {
  throw PublishError("cannot " + std::string(verb) + " " + path.string() + ": " + std::strerror(err));
}

Fd OpenForReading(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) ThrowErrno("read", path, errno);
  return fd;
}

Fd CreateForWriting(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) ThrowErrno("create the folder of", path, ec.value());
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) ThrowErrno("create", path, errno);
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
  Fd fd = CreateForWriting(temp);
  try {
    WriteAll(fd.get(), bytes.data(), bytes.size(), temp);
    if (::fsync(fd.get()) != 0) ThrowErrno("write", temp, errno);
    if (fd.Close() != 0) ThrowErrno("write", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno("replace", path, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}
