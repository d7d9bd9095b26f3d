#include "platform/GameFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/Digest.h"
#include "platform/Files.h"

namespace {

// openat2 confines the whole walk to the folder and refuses every link; on
// kernels without it (before 5.6, or where a sandbox filters it) the same
// rules are kept by opening one name at a time with O_NOFOLLOW.
int OpenBeneathWalk(int dir, const std::string& rel, int flags, mode_t mode) {
  UniqueFd current;
  int at = dir;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string name = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (name.empty() || name == "." || name == "..") {
      errno = EINVAL;
      return -1;
    }
    if (slash == std::string::npos) return ::openat(at, name.c_str(), flags | O_NOFOLLOW, mode);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    current.Reset(next);
    at = next;
    start = slash + 1;
  }
}

int OpenBeneath(int dir, const std::string& rel, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM) return -1;
  return OpenBeneathWalk(dir, rel, flags | O_CLOEXEC, mode);
}

std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Without randomness the name is still unique enough: pid and address.
  if (got < sizeof bytes) {
    const uint64_t fallback = static_cast<uint64_t>(::getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&got);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(fallback >> (8 * i));
  }
  return LowerHex(bytes);
}

}  // namespace

GameFolder::GameFolder(const std::string& path, int& err) : path_(path) {
  dir_.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  err = dir_.Valid() ? 0 : errno;
}

bool GameFolder::TryLock(int& err) {
  if (lock_.Valid()) return true;
  // A descriptor of its own: the lock must not depend on how dir_ is shared.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    err = errno;
    return false;
  }
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    return false;
  }
  lock_ = std::move(fd);
  return true;
}

UniqueFd GameFolder::OpenForReading(const std::string& relPath, int& err) const {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
  return KeepRegularFile(UniqueFd(OpenBeneath(dir_.Get(), relPath, O_RDONLY | O_NONBLOCK | O_NOCTTY)), err);
}

bool GameFolder::IsRegularFile(const std::string& relPath) const {
  std::string leaf;
  int err = 0;
  const UniqueFd parent = OpenParent(relPath, leaf, err);
  struct stat st {};
  return parent.Valid() && ::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool GameFolder::MakeFolders(std::span<const std::string> relFolders, size_t& failed, int& err) const {
  // walked[i] names a folder, open[i] (when there) is it opened; open never
  // runs ahead of walked.
  std::vector<std::string> walked;
  std::vector<UniqueFd> open;
  std::vector<std::string> names;
  for (failed = 0; failed < relFolders.size(); ++failed) {
    const std::string& rel = relFolders[failed];
    names.clear();
    for (size_t start = 0; start <= rel.size();) {
      const size_t slash = std::min(rel.find('/', start), rel.size());
      names.push_back(rel.substr(start, slash - start));
      start = slash + 1;
    }
    for (const auto& name : names)
      if (name.empty() || name == "." || name == "..") {
        err = EINVAL;
        return false;
      }
    size_t common = 0;
    while (common < walked.size() && common < names.size() && walked[common] == names[common]) ++common;
    walked.resize(common);
    if (open.size() > common) open.resize(common);
    for (size_t i = common; i < names.size(); ++i) {
      // The folder to make this one in must be open: open what was walked
      // but not entered yet, never through a link.
      while (open.size() < i) {
        const int at = open.empty() ? dir_.Get() : open.back().Get();
        UniqueFd next(::openat(at, walked[open.size()].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
          err = errno == ENOTDIR ? EEXIST : errno;
          return false;
        }
        open.push_back(std::move(next));
      }
      const int at = open.empty() ? dir_.Get() : open.back().Get();
      if (::mkdirat(at, names[i].c_str(), 0777) != 0) {
        if (errno != EEXIST) {
          err = errno;
          return false;
        }
        // Taken: a folder is fine, a link or anything else is in the way.
        struct stat st {};
        if (::fstatat(at, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          err = errno;
          return false;
        }
        if (!S_ISDIR(st.st_mode)) {
          err = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
          return false;
        }
      }
      walked.push_back(names[i]);
    }
  }
  err = 0;
  return true;
}

UniqueFd GameFolder::OpenParent(const std::string& relPath, std::string& leaf, int& err) const {
  const size_t slash = relPath.find_last_of('/');
  leaf = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    err = EINVAL;
    return UniqueFd();
  }
  UniqueFd parent(slash == std::string::npos
                      ? ::openat(dir_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : OpenBeneath(dir_.Get(), relPath.substr(0, slash), O_RDONLY | O_DIRECTORY));
  err = parent.Valid() ? 0 : errno;
  return parent;
}

bool GameFolder::RemoveFile(const std::string& relPath, int& err) const {
  std::string leaf;
  const UniqueFd parent = OpenParent(relPath, leaf, err);
  if (!parent.Valid()) return false;
  if (::unlinkat(parent.Get(), leaf.c_str(), 0) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

bool GameFolder::RemoveStagingFiles(const std::string& relFolder) const {
  UniqueFd fd(relFolder.empty() ? ::openat(dir_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : OpenBeneath(dir_.Get(), relFolder, O_RDONLY | O_DIRECTORY));
  if (!fd.Valid()) return false;
  const int listFd = ::dup(fd.Get());
  if (listFd < 0) return true;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listFd));
  if (!dir) {
    ::close(listFd);
    return true;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir.get()))
    if (IsStagingName(e->d_name)) stale.emplace_back(e->d_name);
  for (const auto& name : stale) ::unlinkat(fd.Get(), name.c_str(), 0);
  return true;
}

std::vector<std::string> GameFolder::ListFiles(const std::string& relFolder) const {
  std::vector<std::string> names;
  UniqueFd fd(relFolder.empty() ? ::openat(dir_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : OpenBeneath(dir_.Get(), relFolder, O_RDONLY | O_DIRECTORY));
  if (!fd.Valid()) return names;
  const int listFd = ::dup(fd.Get());
  if (listFd < 0) return names;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listFd));
  if (!dir) {
    ::close(listFd);
    return names;
  }
  while (const dirent* e = ::readdir(dir.get())) {
    struct stat st {};
    if (::fstatat(fd.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  return names;
}

bool GameFolder::RemoveEmptyFolder(const std::string& relPath, int& err) const {
  std::string leaf;
  const UniqueFd parent = OpenParent(relPath, leaf, err);
  if (!parent.Valid()) return false;
  if (::unlinkat(parent.Get(), leaf.c_str(), AT_REMOVEDIR) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

bool GameFolder::Sync(int& err) const {
  if (::syncfs(dir_.Get()) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

void GameFolder::Writeback() const {
  // An open file of its own: syncfs reports a write fault once to each open
  // file of the file system, and the one Sync uses must still see it.
  const UniqueFd own(::openat(dir_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (own.Valid()) ::syncfs(own.Get());
}

bool StagedFile::Create(const GameFolder& folder, const std::string& relPath, bool executable, int& err) {
  Discard();
  UniqueFd dir = folder.OpenParent(relPath, leaf_, err);
  if (!dir.Valid()) return false;
  // A folder (or anything but a file or a link) at the target's name would
  // only fail at the rename, after the whole download: refuse it now.
  struct stat st {};
  const bool exists = ::fstatat(dir.Get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    err = FolderInTheWayError();
    return false;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = StagingName(RandomSuffix());
    // Exclusive and never through a link: a name planted in advance fails.
    const int fd = ::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            executable ? 0777 : 0666);
    if (fd >= 0) {
      fd_.Reset(fd);
      dir_ = std::move(dir);
      stageName_ = std::move(name);
      target_ = relPath;
      written_ = 0;
      direct_ = Direct::Off;
      syncEach_ = true;
      replaces_ = exists;
      err = 0;
      return true;
    }
    if (errno != EEXIST) break;
  }
  err = errno;
  return false;
}

size_t StagedFile::Write(const void* data, size_t n, int& err) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  err = 0;
  if (!fd_.Valid()) {
    err = EBADF;
    return 0;
  }
  // A large file goes to the disk past the page cache, from the caller's
  // page-aligned whole pages: through the cache each byte is copied once
  // more into pages it has to find first (on a 1 GiB patch that copy was
  // half the run), and a stage written once pushes out what the player's
  // system had cached. Anything else, and a file system that refuses it,
  // goes through the cache.
  constexpr uint64_t kDirectFrom = 8u << 20;
  constexpr size_t kPage = 4096;
  const bool direct = direct_ != Direct::Refused && written_ >= kDirectFrom && n % kPage == 0 &&
                      written_ % kPage == 0 && reinterpret_cast<uintptr_t>(data) % kPage == 0;
  const auto setDirect = [this](bool on) {
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    return flags >= 0 && ::fcntl(fd_.Get(), F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
  };
  if (direct != (direct_ == Direct::On)) {
    if (setDirect(direct))
      direct_ = direct ? Direct::On : Direct::Off;
    else if (direct)
      direct_ = Direct::Refused;
  }
  while (done < n) {
    // A write past the cache returns once the disk holds it (where the
    // kernel takes the flag): the flush a file owes before its commit then
    // runs beside the assembly on the writer's thread instead of after the
    // last byte (on a 1 GiB patch that flush took up to a second).
    ssize_t r;
    if (direct_ == Direct::On && syncEach_) {
      struct iovec piece {const_cast<char*>(p + done), n - done};
      r = ::pwritev2(fd_.Get(), &piece, 1, -1, RWF_DSYNC);
      if (r < 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
        syncEach_ = false;
        continue;
      }
    } else {
      r = ::write(fd_.Get(), p + done, n - done);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_ == Direct::On) {
        // The file system's blocks are larger than a page, or it takes no
        // direct writes after all.
        if (setDirect(false)) {
          direct_ = Direct::Refused;
          continue;
        }
      }
      err = errno;
      break;
    }
    if (r == 0) {
      err = ENOSPC;
      break;
    }
    done += static_cast<size_t>(r);
  }
  written_ += done;
  // A stage that replaces a file is flushed before its commit: a large one
  // starts going to the disk while it grows, so that the flush finds little
  // left to write (on a patch of a large file that flush was a fifth of
  // the run).
  constexpr uint64_t kWritebackStep = 32u << 20;
  if (replaces_ && written_ / kWritebackStep != (written_ - done) / kWritebackStep)
    ::sync_file_range(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return done;
}

void StagedFile::Complete() {
  if (fd_.Valid() && replaces_) ::sync_file_range(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void StagedFile::Discard() {
  fd_.Reset();
  if (dir_.Valid() && !stageName_.empty()) ::unlinkat(dir_.Get(), stageName_.c_str(), 0);
  dir_.Reset();
  stageName_.clear();
  written_ = 0;
}

bool CommitStaged(std::span<StagedFile* const> stages, size_t& failed, int& err) {
  err = 0;
  failed = stages.size();
  auto fail = [&](size_t i, int e) {
    failed = i;
    err = e;
    for (size_t k = i; k < stages.size(); ++k) stages[k]->Discard();
    return false;
  };
  if (stages.empty()) return true;
  // The content must be on the disk before the name of a file it replaces
  // points at it: after a power loss such a target is then either its old
  // or its complete new content.
  const auto replacing = std::count_if(stages.begin(), stages.end(), [](const StagedFile* s) { return s->replaces_; });
  if (replacing == 1) {
    const auto one = std::find_if(stages.begin(), stages.end(), [](const StagedFile* s) { return s->replaces_; });
    if (::fdatasync((*one)->fd_.Get()) != 0) return fail(static_cast<size_t>(one - stages.begin()), errno);
  } else if (replacing > 1) {
    // One flush per file system the group touches (a folder of the game may
    // be a mount of its own).
    std::vector<dev_t> flushed;
    for (size_t i = 0; i < stages.size(); ++i) {
      if (!stages[i]->replaces_) continue;
      struct stat st {};
      if (::fstat(stages[i]->dir_.Get(), &st) != 0) return fail(i, errno);
      if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
      if (::syncfs(stages[i]->dir_.Get()) != 0) return fail(i, errno);
      flushed.push_back(st.st_dev);
    }
  }
  for (size_t i = 0; i < stages.size(); ++i) {
    StagedFile& s = *stages[i];
    if (!s.fd_.Valid()) return fail(i, EBADF);
    if (!s.fd_.Reset()) return fail(i, errno);
    if (::renameat(s.dir_.Get(), s.stageName_.c_str(), s.dir_.Get(), s.leaf_.c_str()) != 0) return fail(i, errno);
    s.stageName_.clear();
    s.dir_.Reset();
  }
  return true;
}

int64_t FreeSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}
