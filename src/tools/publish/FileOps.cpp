#include "FileOps.h"

#include <cstdio>
#include <random>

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

UniqueFd CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) ThrowErrno("create the folder of", target, ec.value());
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    char digits[24];
    std::snprintf(digits, sizeof digits, ".%016llx", static_cast<unsigned long long>(random()));
    temp = target;
    temp += digits + std::string(kTempSuffix);
    int err = 0;
    UniqueFd fd = CreateNewFile(temp, std::filesystem::perms(0644), err);
    if (fd.Valid()) return fd;
    if (!IsAlreadyThere(err) || attempt == 8) ThrowErrno("create", temp, err);
  }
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
  std::filesystem::path temp;
  UniqueFd fd = CreateTemporaryBeside(path, temp);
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
