/*
 * Does the file work with POSIX descriptors, copying errno into err when a call fails. Opens for
 * reading regular files go through KeepRegularFile, which refuses everything else. Reads and
 * writes retry when a signal interrupts them. Durable writes rest on flock: CreateHeldTemporary
 * locks the new temporary for as long as it is open, and RemoveIfAbandoned deletes only a file
 * whose lock it can take.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"

// Native paths are plain bytes here, so UTF-8 goes in and out unconverted.
std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }
std::string GenericPathToUtf8(const std::filesystem::path& path) { return path.generic_string(); }

std::string ErrorText(int err) { return std::strerror(err); }
// ENOTDIR means that a name on the way is a file and not a folder, so nothing can exist beneath
// it.
bool IsNotFound(int err) { return err == ENOENT || err == ENOTDIR; }

int AccessDeniedError() { return EACCES; }
int NotARegularFileError() { return EINVAL; }
int FolderInTheWayError() { return EISDIR; }
// POSIX lets the two codes differ, so both are tested.
bool IsLockedByOther(int err) { return err == EWOULDBLOCK || err == EAGAIN; }

UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, int& err) {
  // O_NOCTTY keeps a terminal under this name from becoming the controlling one. KeepRegularFile
  // reads the errno of a failed open, so no other system call may come between the two.
  return KeepRegularFile(UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), err);
}

UniqueFd KeepRegularFile(UniqueFd fd, int& err) {
  if (!fd.Valid()) {
    err = errno;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    err = EINVAL;
    return UniqueFd();
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  // Clears only O_NONBLOCK and keeps the other status flags.
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  err = 0;
  return fd;
}

UniqueFd OpenFileForReading(const std::filesystem::path& path, int& err) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) err = errno;
  return fd;
}

UniqueFd CreateFileForWriting(const std::filesystem::path& path, int& err) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) err = errno;
  return fd;
}

UniqueFd CreateNewFile(const std::filesystem::path& path, std::filesystem::perms mode, int& err) {
  // Keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops the rest
  // of the perms value.
  const auto bits = static_cast<mode_t>(mode) & 07777;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits));
  if (!fd.Valid()) {
    err = errno;
    return fd;
  }
  // The process's umask only takes bits away; this makes sure of the rest.
  if (::fchmod(fd.Get(), bits) != 0) {
    // Saved before unlink, which may overwrite errno.
    err = errno;
    ::unlink(path.c_str());
    return UniqueFd();
  }
  return fd;
}

bool IsAlreadyThere(int err) { return err == EEXIST; }

std::optional<std::filesystem::perms> FilePermissions(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::nullopt;
  return static_cast<std::filesystem::perms>(st.st_mode & 07777);
}

int64_t FileReadAt(const UniqueFd& fd, void* data, size_t n, uint64_t offset, int& err) {
  size_t done = 0;
  // pread may return less than asked for, so the loop goes on until n bytes or the end of the
  // file. With n = 100 and 60 bytes left after offset, it gets 60, then 0, and returns 60.
  while (done < n) {
    const ssize_t got = ::pread(fd.Get(), static_cast<char*>(data) + done, n - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return -1;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t FileRead(const UniqueFd& fd, void* data, size_t n, int& err) {
  for (;;) {
    const ssize_t got = ::read(fd.Get(), data, n);
    // A short count goes back as it is; unlike FileReadAt, this does not loop to fill the buffer.
    if (got >= 0) return got;
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

bool FileWriteAll(const UniqueFd& fd, const void* data, size_t n, int& err) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = ::write(fd.Get(), p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write that accepts nothing sets no errno, and repeating it could loop forever, so it
      // counts as a full disk.
      err = done < 0 ? errno : ENOSPC;
      return false;
    }
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

bool FileFlush(const UniqueFd& fd, int& err) {
  if (::fsync(fd.Get()) == 0) return true;
  err = errno;
  return false;
}

bool FileClose(UniqueFd& fd, int& err) {
  // errno is read straight after the failed close, before anything else can change it.
  if (fd.Reset()) return true;
  err = errno;
  return false;
}

bool FileSetPermissions(const UniqueFd& fd, std::filesystem::perms mode, int& err) {
  if (::fchmod(fd.Get(), static_cast<mode_t>(mode) & 07777) == 0) return true;
  err = errno;
  return false;
}

bool FileNamesIgnoreCase() { return false; }

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  err = errno;
  return false;
}

bool RemoveFile(const std::filesystem::path& path, int& err) {
  if (::unlink(path.c_str()) == 0) return true;
  err = errno;
  return false;
}

bool FlushFolder(const std::filesystem::path& folder, int& err) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // syncfs flushes the whole file system that holds folder, so it also covers the contents of
  // files closed without a flush (DurableFile::Close).
  if (fd.Valid() && ::syncfs(fd.Get()) == 0) return true;
  err = errno;
  return false;
}

namespace durable_detail {

// A live writer holds a lock on its temporary; a crashed one's lock went
// with its process.
UniqueFd CreateHeldTemporary(const std::filesystem::path& path, std::optional<std::filesystem::perms> mode, int& err) {
  UniqueFd fd = mode ? CreateNewFile(path, *mode, err)
                     : UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.Valid()) {
    // CreateNewFile has already set err, and its cleanup may have changed errno since; only the
    // direct open leaves its reason there.
    if (!mode) err = errno;
    return fd;
  }
  // The lock belongs to the open file and goes when it is closed, so no separate unlock is needed.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    ::unlink(path.c_str());
    return UniqueFd();
  }
  return fd;
}

void RemoveIfAbandoned(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO from stalling the
  // cleanup.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // While a writer holds its lock this attempt fails at once, and the file stays.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
}

bool FlushRenameIn(const std::filesystem::path& folder, int& err) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fsync on the folder writes out its entries, the new name among them; the file's content was
  // flushed in DurableFile::Finish.
  if (fd.Valid() && ::fsync(fd.Get()) == 0) return true;
  err = errno;
  return false;
}

}  // namespace durable_detail
