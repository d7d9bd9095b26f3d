#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "platform/Digest.h"
#include "platform/GameFolder.h"
#include "platform/Files.h"
#include "platform/WinHandle.h"

// Windows has no openat: names are walked from the folder's path, and every
// name on the way is looked at before it is used, so that a junction or a
// symbolic link (a reparse point) is refused, never followed. The check and
// the use are two calls; a link planted between them by someone who can
// already write into the game folder is the one race left.

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What the header's ELOOP stands for here: a link was in the way.
constexpr int kLinkInTheWay = ERROR_CANT_RESOLVE_FILENAME;

int LastError() { return static_cast<int>(::GetLastError()); }

bool BadName(std::wstring_view name) { return name.empty() || name == L"." || name == L".."; }

// Splits "a/b/c" into names; false for an empty, "." or ".." name.
bool Split(const std::string& rel, std::vector<std::wstring>& names) {
  names.clear();
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    names.push_back(WideFromUtf8(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start)));
    if (BadName(names.back()) || names.back().find_first_of(L"\\:") != std::wstring::npos) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Walks the names below base; each existing one must not be a reparse point
// and each but the last must be a folder. full receives the whole path.
bool Walk(const std::wstring& base, const std::string& rel, std::wstring& full, int& err) {
  std::vector<std::wstring> names;
  if (!Split(rel, names)) {
    err = ERROR_INVALID_NAME;
    return false;
  }
  full = base;
  for (size_t i = 0; i < names.size(); ++i) {
    full += L'\\';
    full += names[i];
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      err = LastError();
      if (err == ERROR_FILE_NOT_FOUND && i + 1 < names.size()) err = ERROR_PATH_NOT_FOUND;
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      err = kLinkInTheWay;
      return false;
    }
    if (i + 1 < names.size() && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      err = ERROR_DIRECTORY;
      return false;
    }
  }
  err = 0;
  return true;
}

std::wstring FolderPath(const std::string& path) {
  std::wstring w = WideFromUtf8(path.empty() ? "." : path);
  while (w.size() > 1 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  return w;
}

HANDLE OpenFolder(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const uint64_t fallback = static_cast<uint64_t>(::GetCurrentProcessId()) << 32 ^ static_cast<uint64_t>(now.QuadPart);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(fallback >> (8 * i));
  }
  return LowerHex(bytes);
}

}  // namespace

GameFolder::GameFolder(const std::string& path, int& err) : path_(path) {
  const std::wstring folder = FolderPath(path);
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    err = LastError();
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    err = ERROR_DIRECTORY;
    return;
  }
  dir_ = AdoptHandle(OpenFolder(folder), err);
  if (dir_.Valid()) err = 0;
}

bool GameFolder::TryLock(int& err) {
  if (lock_.Valid()) return true;
  // Folders cannot be locked on Windows: the lock lies on a file in the
  // folder that disappears when its last holder closes it (or dies). Its
  // name is a staging name: no manifest path can meet it.
  const std::wstring name = FolderPath(path_) + L'\\' + WideFromUtf8(StagingName("lock"));
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  UniqueFd fd = AdoptHandle(h, err);
  if (!fd.Valid()) return false;
  OVERLAPPED at{};
  if (!::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    err = LastError();
    return false;
  }
  lock_ = std::move(fd);
  return true;
}

UniqueFd GameFolder::OpenForReading(const std::string& relPath, int& err) const {
  std::wstring full;
  if (!Walk(FolderPath(path_), relPath, full, err)) return UniqueFd();
  // Backup semantics opens a folder too, so that it is refused as one below.
  UniqueFd fd = AdoptHandle(::CreateFileW(full.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                            err);
  if (!fd.Valid()) return fd;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      ::GetFileType(HandleOf(fd)) != FILE_TYPE_DISK) {
    err = ERROR_INVALID_PARAMETER;
    return UniqueFd();
  }
  err = 0;
  return fd;
}

bool GameFolder::IsRegularFile(const std::string& relPath) const {
  std::wstring full;
  int err = 0;
  if (!Walk(FolderPath(path_), relPath, full, err)) return false;
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

bool GameFolder::MakeFolders(std::span<const std::string> relFolders, size_t& failed, int& err) const {
  const std::wstring root = FolderPath(path_);
  for (failed = 0; failed < relFolders.size(); ++failed) {
    std::vector<std::wstring> names;
    if (!Split(relFolders[failed], names)) {
      err = ERROR_INVALID_NAME;
      return false;
    }
    std::wstring full = root;
    for (const auto& name : names) {
      full += L'\\';
      full += name;
      if (!::CreateDirectoryW(full.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        err = LastError();
        return false;
      }
      const DWORD attributes = ::GetFileAttributesW(full.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        err = LastError();
        return false;
      }
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        err = kLinkInTheWay;
        return false;
      }
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        err = ERROR_DIRECTORY;
        return false;
      }
    }
  }
  err = 0;
  return true;
}

UniqueFd GameFolder::OpenParent(const std::string& relPath, std::string& leaf, int& err) const {
  const size_t slash = relPath.find_last_of('/');
  leaf = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  if (BadName(WideFromUtf8(leaf))) {
    err = ERROR_INVALID_NAME;
    return UniqueFd();
  }
  std::wstring full = FolderPath(path_);
  if (slash != std::string::npos && !Walk(full, relPath.substr(0, slash), full, err)) return UniqueFd();
  UniqueFd parent = AdoptHandle(OpenFolder(full), err);
  if (parent.Valid()) err = 0;
  return parent;
}

bool GameFolder::RemoveFile(const std::string& relPath, int& err) const {
  // Walk refuses junctions and links on the way to the file's folder.
  std::wstring full = FolderPath(path_);
  const size_t slash = relPath.find_last_of('/');
  if (slash != std::string::npos && !Walk(full, relPath.substr(0, slash), full, err)) return false;
  const std::string leaf = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  if (!::DeleteFileW((full + L'\\' + WideFromUtf8(leaf)).c_str())) {
    err = static_cast<int>(::GetLastError());
    return false;
  }
  err = 0;
  return true;
}

bool GameFolder::RemoveStagingFiles(const std::string& relFolder) const {
  std::wstring full = FolderPath(path_);
  int err = 0;
  if (!relFolder.empty() && !Walk(full, relFolder, full, err)) return false;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((full + L"\\*").c_str(), &found);
  // An empty folder still lists "." and "..": no answer means no folder.
  if (search == INVALID_HANDLE_VALUE) return false;
  std::vector<std::wstring> stale;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsStagingName(Utf8FromWide(found.cFileName)))
      stale.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  // The lock file of a running launcher is open without delete sharing for
  // others' deletes to wait on: deleting it fails and it stays.
  for (const auto& name : stale) ::DeleteFileW((full + L'\\' + name).c_str());
  return true;
}

std::vector<std::string> GameFolder::ListFiles(const std::string& relFolder) const {
  std::vector<std::string> names;
  std::wstring full = FolderPath(path_);
  int err = 0;
  if (!relFolder.empty() && !Walk(full, relFolder, full, err)) return names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((full + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
      names.push_back(Utf8FromWide(found.cFileName));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool GameFolder::RemoveEmptyFolder(const std::string& relPath, int& err) const {
  std::wstring full;
  if (!Walk(FolderPath(path_), relPath, full, err)) return false;
  if (!::RemoveDirectoryW(full.c_str())) {
    err = LastError();
    return false;
  }
  err = 0;
  return true;
}

bool GameFolder::Sync(int& err) const {
  // Each stage was flushed before its rename and the renames were written
  // through (MOVEFILE_WRITE_THROUGH): nothing of ours is left in a cache.
  err = 0;
  return true;
}

void GameFolder::Writeback() const {
  // Nothing waits in a cache here (see Sync).
}

// Here leaf_ and stageName_ hold the full paths (UTF-8) of the target and of
// the stage: without openat, renames and deletes go by path. dir_ keeps the
// target's folder open meanwhile.
bool StagedFile::Create(const GameFolder& folder, const std::string& relPath, bool /*executable*/, int& err) {
  Discard();
  std::string leaf;
  UniqueFd dir = folder.OpenParent(relPath, leaf, err);
  if (!dir.Valid()) return false;
  std::wstring parent = FolderPath(folder.Path());
  const size_t slash = relPath.find_last_of('/');
  if (slash != std::string::npos && !Walk(parent, relPath.substr(0, slash), parent, err)) return false;
  const std::wstring target = parent + L'\\' + WideFromUtf8(leaf);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    err = FolderInTheWayError();
    return false;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring stage = parent + L'\\' + WideFromUtf8(StagingName(RandomSuffix()));
    // CREATE_NEW: exclusive, and a name planted in advance (a link too) fails.
    HANDLE h = ::CreateFileW(stage.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      fd_ = AdoptHandle(h, err);
      if (!fd_.Valid()) return false;
      dir_ = std::move(dir);
      leaf_ = Utf8FromWide(target);
      stageName_ = Utf8FromWide(stage);
      target_ = relPath;
      written_ = 0;
      replaces_ = attributes != INVALID_FILE_ATTRIBUTES;
      err = 0;
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  err = LastError();
  return false;
}

size_t StagedFile::Write(const void* data, size_t n, int& err) {
  err = 0;
  if (!fd_.Valid()) {
    err = ERROR_INVALID_HANDLE;
    return 0;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    DWORD piece = 0;
    const DWORD want = static_cast<DWORD>(n - done > (1u << 30) ? (1u << 30) : n - done);
    if (!::WriteFile(HandleOf(fd_), p + done, want, &piece, nullptr)) {
      err = LastError();
      break;
    }
    if (piece == 0) {
      err = ERROR_DISK_FULL;
      break;
    }
    done += piece;
  }
  written_ += done;
  return done;
}

// Windows cannot start the write-back without waiting for it; the commit's
// FlushFileBuffers does all of it.
void StagedFile::Complete() {}

void StagedFile::Discard() {
  fd_.Reset();
  if (!stageName_.empty()) ::DeleteFileW(WideFromUtf8(stageName_).c_str());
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
  // The content of a stage that replaces a file first, then names: after a
  // power loss such a target holds either its old or its complete new
  // content. A new name has nothing to lose (see GameFolder.h). Windows
  // flushes file by file.
  for (size_t i = 0; i < stages.size(); ++i) {
    if (!stages[i]->fd_.Valid()) return fail(i, ERROR_INVALID_HANDLE);
    if (stages[i]->replaces_ && !::FlushFileBuffers(HandleOf(stages[i]->fd_))) return fail(i, LastError());
  }
  for (size_t i = 0; i < stages.size(); ++i) {
    StagedFile& s = *stages[i];
    if (!s.fd_.Reset()) return fail(i, ERROR_INVALID_HANDLE);
    if (!::MoveFileExW(WideFromUtf8(s.stageName_).c_str(), WideFromUtf8(s.leaf_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return fail(i, LastError());
    s.stageName_.clear();
    s.dir_.Reset();
  }
  return true;
}

int64_t FreeSpace(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(FolderPath(folder).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}
