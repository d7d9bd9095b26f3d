/*
 * Turns the platform layer's failure results and error codes into PublishError exceptions that
 * name the path, so that callers need no checks of their own. ThrowErrno builds the message for
 * the other helpers; RemoveQuietly is the exception and drops its error.
 */
#include "FileOps.h"

#include "platform/Digest.h"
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

namespace {

void MakeFolderOf(const std::filesystem::path& target) {
  std::error_code ec;
  // Folders that already exist are no error here, so this can run before each write.
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) ThrowErrno("create the folder of", target, ec.value());
}

}  // namespace

void CreateBeside(DurableFile& file, const std::filesystem::path& target) {
  MakeFolderOf(target);
  int err = 0;
  if (!file.Create(target, std::filesystem::perms(0644), err)) ThrowErrno("create", target, err);
}

void WriteAll(const UniqueFd& fd, const void* data, size_t size, const std::filesystem::path& path) {
  int err = 0;
  if (!FileWriteAll(fd, data, size, err)) ThrowErrno("write", path, err);
}

size_t ReadSome(const UniqueFd& fd, void* data, size_t size, const std::filesystem::path& path) {
  int err = 0;
  const int64_t n = FileRead(fd, data, size, err);
  // Must come before the cast: a negative result would turn into a huge size.
  if (n < 0) ThrowErrno("read", path, err);
  return static_cast<size_t>(n);
}


void RemoveQuietly(const std::filesystem::path& path) {
  int ignored = 0;
  RemoveFile(path, ignored);
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  MakeFolderOf(path);
  int err = 0;
  // Receives the stage that failed, so that the message's verb fits it.
  DurableStep step{};
  if (!WriteFileDurably(path, bytes, std::filesystem::perms(0644), err, step)) ThrowErrno(DurableStepVerb(step), path, err);
}

std::string Hex(std::span<const uint8_t> bytes) { return LowerHex(bytes); }
