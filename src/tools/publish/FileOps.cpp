#include "FileOps.h"

#include "platform/Files.h"

void ThrowErrno(std::string_view verb, const std::filesystem::path& path, int err) {
  throw PublishError("cannot " + std::string(verb) + " " + path.string() + ": " + ErrorText(err));
}

UniqueFd OpenForReading(const std::filesystem::path& path) {
  int err = 0;
  UniqueFd fd = OpenFileForReading(path, err);
  if (!fd.Valid()) ThrowErrno("read", path, err);
  return fd;
}

UniqueFd CreateForWriting(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) ThrowErrno("create the folder of", path, ec.value());
  int err = 0;
  UniqueFd fd = CreateFileForWriting(path, err);
  if (!fd.Valid()) ThrowErrno("create", path, err);
  return fd;
}

void WriteAll(const UniqueFd& fd, const void* data, size_t size, const std::filesystem::path& path) {
  int err = 0;
  if (!FileWriteAll(fd, data, size, err)) ThrowErrno("write", path, err);
}

size_t ReadSome(const UniqueFd& fd, void* data, size_t size, const std::filesystem::path& path) {
  int err = 0;
  const int64_t n = FileRead(fd, data, size, err);
  if (n < 0) ThrowErrno("read", path, err);
  return static_cast<size_t>(n);
}

void ReplaceWith(const std::filesystem::path& temp, const std::filesystem::path& path) {
  int err = 0;
  if (!RenameOver(temp, path, err)) ThrowErrno("replace", path, err);
}

void RemoveQuietly(const std::filesystem::path& path) {
  int ignored = 0;
  RemoveFile(path, ignored);
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += std::string(kTempSuffix);
  UniqueFd fd = CreateForWriting(temp);
  try {
    WriteAll(fd, bytes.data(), bytes.size(), temp);
    int err = 0;
    if (!FileFlush(fd, err) || !FileClose(fd, err)) ThrowErrno("write", temp, err);
    ReplaceWith(temp, path);
  } catch (...) {
    fd.Reset();
    RemoveQuietly(temp);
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
