#pragma once
// Single files by path, on the platform's own calls, for the engine and the
// tools. Paths are std::filesystem::path (wide on Windows); make them from
// UTF-8 text with PathFromUtf8, never from a plain std::string, which
// Windows would read in its ANSI code page.
//
// Every call that can fail returns false / an invalid UniqueFd / -1 and sets
// err to the system's error code: errno on POSIX, GetLastError's code on
// Windows. Captions show it in decimal; ErrorText puts it in words.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// The same with "/" between names on every platform.
std::string GenericPathToUtf8(const std::filesystem::path& path);

// The system's words for an error code.
std::string ErrorText(int err);
// The error said that the file or a folder on its way does not exist.
bool IsNotFound(int err);

// The code of "access denied" (EACCES, ERROR_ACCESS_DENIED).
int AccessDeniedError();
// The code of "not a file this call takes" (EINVAL, ERROR_INVALID_PARAMETER):
// a folder, a FIFO or a device where a regular file was asked for.
int NotARegularFileError();
// The code of "a folder is where a file goes" (EISDIR, ERROR_DIRECTORY).
int FolderInTheWayError();
// The error said that another process holds a lock (GameFolder::TryLock).
bool IsLockedByOther(int err);

// Opens an existing regular file for reading without blocking on what is
// not one: a FIFO, a device or a folder under the name is refused with the
// code of "invalid argument".
UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, int& err);
#ifndef _WIN32
// The tail of every such open on POSIX: fd was opened non-blocking (so that
// a FIFO does not wait for a writer); it is kept, blocking again, only when
// it is a regular file (else err = EINVAL).
UniqueFd KeepRegularFile(UniqueFd fd, int& err);
#endif
// Opens an existing file for reading.
UniqueFd OpenFileForReading(const std::filesystem::path& path, int& err);
// Creates the file for writing, or empties the one that is there.
UniqueFd CreateFileForWriting(const std::filesystem::path& path, int& err);
// Creates a new file for writing; an existing name, a link included, is
// refused (IsAlreadyThere). mode: the permission bits on POSIX, beyond the
// umask; Windows keeps the folder's inherited access rules.
UniqueFd CreateNewFile(const std::filesystem::path& path, std::filesystem::perms mode, int& err);
bool IsAlreadyThere(int err);
// The file's permission bits (POSIX); none on Windows, whose access rules
// are not bits.
std::optional<std::filesystem::perms> FilePermissions(const UniqueFd& fd);
// Reads up to n bytes: how many (0 at the end of the file), or -1.
int64_t FileRead(const UniqueFd& fd, void* data, size_t n, int& err);
// The whole regular file at path into out when it holds at most limit
// bytes; false (out empty) when it cannot be opened or read, or is larger.
bool ReadRegularFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out, int& err);
// Reads up to n bytes at offset without moving the file position: how many
// (fewer only at the end of the file), or -1.
int64_t FileReadAt(const UniqueFd& fd, void* data, size_t n, uint64_t offset, int& err);
// Writes all n bytes; a short write of a full disk is an error.
bool FileWriteAll(const UniqueFd& fd, const void* data, size_t n, int& err);
// Waits until what was written reaches the disk.
bool FileFlush(const UniqueFd& fd, int& err);
// Closes the file; a delayed write error shows up here.
bool FileClose(UniqueFd& fd, int& err);
// Gives the file the permission bits (POSIX); Windows has none to give.
bool FileSetPermissions(const UniqueFd& fd, std::filesystem::perms mode, int& err);

// Whether the file system takes names that differ only in letter case for
// one file (Windows), so that such a name is the same file as another.
bool FileNamesIgnoreCase();

// Renames from over to, replacing an existing file in one step.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, int& err);
bool RemoveFile(const std::filesystem::path& path, int& err);
// Makes the renames and writes beneath folder durable.
bool FlushFolder(const std::filesystem::path& folder, int& err);

// Durable writes. A file is written to a temporary beside its target, named
// "<target's name>.<16 hexadecimal digits>.tmp" and created exclusively,
// never through a link (new digits on a clash); it is flushed to the disk,
// renamed over the target, and on POSIX the folder is flushed after the
// rename. Readers see the old or the new file, never a part; a failure or a
// crash leaves at most a temporary, which the next WriteFileDurably of the
// same target removes. mode: the exact permission bits on POSIX (nullopt:
// what any new file gets under the umask); Windows keeps the folder's rules.

// Whether name (a file name without folders) is shaped like such a
// temporary, of any target.
bool IsDurableTemporaryName(std::string_view name);

// The step a durable write failed in: "create", "write" or "replace".
enum class DurableStep { Create, Write, Replace };
const char* DurableStepVerb(DurableStep step);

// One durable write in steps, for writers that stream their content or put
// several files in place together. The temporary is removed on destruction
// unless it was committed.
class DurableFile {
 public:
  DurableFile() = default;
  ~DurableFile() { Discard(); }
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Creates the temporary beside target (its folder must exist).
  bool Create(const std::filesystem::path& target, std::optional<std::filesystem::perms> mode, int& err);
  bool Active() const { return !temp_.empty(); }
  const UniqueFd& Fd() const { return fd_; }
  const std::filesystem::path& TemporaryPath() const { return temp_; }
  // Flushes the content to the disk and closes the temporary.
  bool Finish(int& err);
  // Closes the temporary unflushed, for a writer of many files that flushes
  // them all at the end (FlushFolder) before anything relies on them.
  bool Close(int& err);
  // Renames the finished temporary over the target, or over another name in
  // the same folder (a name known only once the content is), then flushes
  // the folder (after Finish). The temporary is gone either way.
  bool Commit(int& err) { return CommitAs(target_, err); }
  bool CommitAs(const std::filesystem::path& target, int& err);
  // Removes the temporary (closing it first).
  void Discard();

 private:
  std::filesystem::path target_, temp_;
  UniqueFd fd_;
  bool flushed_ = false;
};

// The whole durable write of bytes over target; on failure step tells where
// and the target is as it was. Temporaries of target that an interrupted
// write left are removed first (never one a live writer holds).
bool WriteFileDurably(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                      std::optional<std::filesystem::perms> mode, int& err, DurableStep& step);
bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes,
                      std::optional<std::filesystem::perms> mode, int& err, DurableStep& step);

// The same for callers that unwind: LauncherError "Cannot <step> <what>
// <path>: <reason>" (what may be empty).
void WriteFileDurablyOrThrow(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                             std::optional<std::filesystem::perms> mode, std::string_view what = {});
void WriteFileDurablyOrThrow(const std::filesystem::path& target, std::string_view bytes,
                             std::optional<std::filesystem::perms> mode, std::string_view what = {});

// The system's side of durable writes (DurableWrite.cpp holds the rest).
namespace durable_detail {
// Creates path exclusively, never through a link, marked as held by this
// process for as long as it stays open (RemoveIfAbandoned leaves it alone).
UniqueFd CreateHeldTemporary(const std::filesystem::path& path, std::optional<std::filesystem::perms> mode, int& err);
// Removes the temporary at path unless a live writer holds it open; a link
// or anything but a regular file under the name is left alone.
void RemoveIfAbandoned(const std::filesystem::path& path);
// Makes the rename of a file in folder durable (POSIX); nothing on Windows,
// whose renames are written through.
bool FlushRenameIn(const std::filesystem::path& folder, int& err);
}  // namespace durable_detail
