// The durable write's rule for temporaries and its steps, the same on every
// system; FilesPosix.cpp and FilesWin.cpp hold the system calls.
#include <cstdio>
#include <random>

#include "platform/Digest.h"
#include "platform/Error.h"
#include "platform/Files.h"

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
// Must match the width in Create's "%016llx"; otherwise the cleanup would not recognise the names
// that Create makes.
constexpr size_t kDigits = 16;

// ".<16 hexadecimal digits>.tmp": what follows the target's name.
bool IsTemporaryTail(std::string_view tail) {
  // The length must be exactly 1 + 16 + 4 = 21, which also keeps the tail[0] and substr below
  // within bounds.
  if (tail.size() != 1 + kDigits + kTemporarySuffix.size() || tail[0] != '.' || !tail.ends_with(kTemporarySuffix))
    return false;
  return IsLowerHex(tail.substr(1, kDigits));
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
  // A bare file name has an empty parent path, which cannot be listed or opened, so "." stands for
  // the current folder.
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

void RemoveAbandonedTemporariesOf(const std::filesystem::path& target) {
  const std::string name = PathToUtf8(target.filename());
  std::error_code ec;
  // Cleanup is best effort: a folder that cannot be listed, or an error on the way, ends the loop
  // without a report.
  for (std::filesystem::directory_iterator it(FolderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = PathToUtf8(it->path().filename());
    // The rest after the name must be a tail and nothing more. For target "a", the entry "a.b.<16
    // digits>.tmp" leaves 23 characters instead of 21, so the temporary of "a.b" is not touched.
    if (entry.size() > name.size() && entry.starts_with(name) && IsTemporaryTail(std::string_view(entry).substr(name.size())))
      durable_detail::RemoveIfAbandoned(it->path());
  }
}

}  // namespace

bool IsDurableTemporaryName(std::string_view name) {
  const size_t tail = 1 + kDigits + kTemporarySuffix.size();
  // Strictly longer than the 21 characters of the tail, so at least one character is left for the
  // target's name.
  return name.size() > tail && IsTemporaryTail(name.substr(name.size() - tail));
}

const char* DurableStepVerb(DurableStep step) {
  switch (step) {
    case DurableStep::Create: return "create";
    case DurableStep::Write: return "write";
    case DurableStep::Replace: return "replace";
  }
  return "write";
}

bool DurableFile::Create(const std::filesystem::path& target, std::optional<std::filesystem::perms> mode, int& err) {
  Discard();
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    // Two 32-bit draws make the 64 bits that fill 16 hexadecimal digits.
    const uint64_t digits = uint64_t{random()} << 32 | random();
    // Room for the dot, 16 digits and the terminating zero. A value of 0x2a gives
    // ".000000000000002a", zero-padded and lower case as IsLowerHex expects.
    char tail[1 + kDigits + 1];
    std::snprintf(tail, sizeof tail, ".%016llx", static_cast<unsigned long long>(digits));
    std::filesystem::path temp = target;
    temp += std::string(tail) + std::string(kTemporarySuffix);
    fd_ = durable_detail::CreateHeldTemporary(temp, mode, err);
    if (fd_.Valid()) {
      target_ = target;
      temp_ = std::move(temp);
      flushed_ = false;
      return true;
    }
    // Only a name clash is worth new digits; any other error would come back. Attempts 0 to 8 make
    // nine tries at most.
    if (!IsAlreadyThere(err) || attempt == 8) return false;
  }
}

bool DurableFile::Finish(int& err) {
  // The flush needs the descriptor still open, so it comes before the close. CommitAs reads
  // flushed_ to decide whether the folder is flushed too.
  flushed_ = FileFlush(fd_, err) && FileClose(fd_, err);
  return flushed_;
}

bool DurableFile::Close(int& err) { return FileClose(fd_, err); }

bool DurableFile::CommitAs(const std::filesystem::path& target, int& err) {
  // Closed before the rename, because on Windows the handle from CreateHeldTemporary shares no
  // deletion and would block it.
  fd_.Reset();
  const bool renamed = RenameOver(temp_, target, err);
  if (!renamed) Discard();
  // An empty temp_ means there is nothing to remove, so the destructor leaves the committed file
  // alone.
  temp_.clear();
  return renamed && (!flushed_ || durable_detail::FlushRenameIn(FolderOf(target), err));
}

void DurableFile::Discard() {
  fd_.Reset();
  if (temp_.empty()) return;
  // The error of this removal is dropped, so the caller's err still tells why the write failed.
  int ignored = 0;
  RemoveFile(temp_, ignored);
  temp_.clear();
}

bool WriteFileDurably(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                      std::optional<std::filesystem::perms> mode, int& err, DurableStep& step) {
  RemoveAbandonedTemporariesOf(target);
  DurableFile file;
  // step is set before each stage, so an early return leaves it naming the stage that failed. The
  // destructor of file then removes the temporary.
  step = DurableStep::Create;
  if (!file.Create(target, mode, err)) return false;
  step = DurableStep::Write;
  if (!FileWriteAll(file.Fd(), bytes.data(), bytes.size(), err) || !file.Finish(err)) return false;
  step = DurableStep::Replace;
  return file.Commit(err);
}

bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes,
                      std::optional<std::filesystem::perms> mode, int& err, DurableStep& step) {
  return WriteFileDurably(target, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), mode, err,
                          step);
}

void WriteFileDurablyOrThrow(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                             std::optional<std::filesystem::perms> mode, std::string_view what) {
  int err = 0;
  DurableStep step{};
  if (!WriteFileDurably(target, bytes, mode, err, step))
    throw LauncherError(std::string("Cannot ") + DurableStepVerb(step) + " " + (what.empty() ? "" : std::string(what) + " ") +
                        PathToUtf8(target) + ": " + ErrorText(err));
}

void WriteFileDurablyOrThrow(const std::filesystem::path& target, std::string_view bytes,
                             std::optional<std::filesystem::perms> mode, std::string_view what) {
  WriteFileDurablyOrThrow(target, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), mode, what);
}
