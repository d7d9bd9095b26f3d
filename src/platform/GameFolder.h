#pragma once
// The files of the game folder as the engine touches them: always beneath the
// folder, never through a symbolic link, and new content only through a
// staging file that is renamed over its target once it is complete and
// verified. Paths are relative to the folder, UTF-8, "/" between names (the
// engine converts manifest paths with ToFsPath first).
//
// Every call that can fail returns false / an invalid handle and sets err to
// the system's error code (errno on POSIX, GetLastError's code on Windows);
// ELOOP (ERROR_CANT_RESOLVE_FILENAME on Windows) means a link was in the way.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

class GameFolder {
 public:
  // The folder at path ("." for the working folder). Valid() is false and
  // err is set when it cannot be opened as a folder.
  GameFolder(const std::string& path, int& err);
  bool Valid() const { return dir_.Valid(); }
  const std::string& Path() const { return path_; }

  // Takes the folder's update lock without waiting; false with err
  // EWOULDBLOCK when another process holds it. Held until destruction.
  bool TryLock(int& err);

  // Opens a regular file for reading. Missing: ENOENT. Anything that is not
  // a regular file (a folder, a FIFO, a device): EINVAL, without blocking.
  UniqueFd OpenForReading(const std::string& relPath, int& err) const;
  // True when relPath names a regular file (not through a link).
  bool IsRegularFile(const std::string& relPath) const;

  // Creates each of relFolders and the folders it lies in; existing ones
  // are kept. A link or a file where a folder must be is an error (ELOOP /
  // EEXIST). Listed each after the folders it lies in (binary order does
  // that), the folders walked stay open for the next one, so a new folder
  // costs one call to the system. On a failure, failed is the index of the
  // folder that could not be made (the ones before it exist) and err says
  // why.
  bool MakeFolders(std::span<const std::string> relFolders, size_t& failed, int& err) const;

  // The folder that relPath lies in, opened beneath this one; leaf receives
  // relPath's last name. Invalid with err on a fault.
  UniqueFd OpenParent(const std::string& relPath, std::string& leaf, int& err) const;

  // Removes the regular file at relPath, reached beneath the folder without
  // a link on the way; a link at relPath itself is removed, not followed.
  bool RemoveFile(const std::string& relPath, int& err) const;

  // Removes the staging files a killed run left in relFolder ("" for the
  // folder itself). Nothing else is touched. False when relFolder cannot be
  // opened as a folder (missing, a file, a link), so that nothing beneath
  // it can hold a stage either.
  bool RemoveStagingFiles(const std::string& relFolder) const;

  // The names of the regular files directly in relFolder ("" for the folder
  // itself); empty when it cannot be read.
  std::vector<std::string> ListFiles(const std::string& relFolder) const;
  // Removes the folder when it is empty (ENOTEMPTY or the system's like
  // otherwise).
  bool RemoveEmptyFolder(const std::string& relPath, int& err) const;

  // Makes everything written and renamed beneath the folder durable (the
  // file system's cache reaches the disk).
  bool Sync(int& err) const;
  // Writes what the file system caches to the disk and waits for it, like
  // Sync, but reports nothing: run early (from another thread while the
  // download goes on), it leaves the final Sync little to wait for, and a
  // fault it meets is still Sync's to report.
  void Writeback() const;

 private:
  std::string path_;
  UniqueFd dir_;
  UniqueFd lock_;
};

// True for a name that only a staging file can have: no manifest entry can
// carry it, so cleaning them up never touches a game file.
bool IsStagingName(std::string_view name);
// A staging name of the engine's own (suffix: what it holds), for files and
// folders that must outlive a run, such as the chunks kept for a resume.
std::string StagingName(std::string_view suffix);

// New content for one target file. Created exclusively beside the target
// under a staging name; the target itself is never opened for writing. Once
// the content is complete and verified, CommitStaged renames it over the
// target. Destroying an uncommitted stage removes it, so a failed, cut or
// refused download leaves the old file as it was.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { Discard(); }
  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the stage for relPath (relative to folder); an executable one
  // gets execute permission (within the user's umask) when committed.
  bool Create(const GameFolder& folder, const std::string& relPath, bool executable, int& err);
  bool Active() const { return fd_.Valid(); }
  const std::string& TargetPath() const { return target_; }
  // The stage itself, relative to the folder (for reading it back before
  // the commit).
  std::string StagePath() const {
    const size_t slash = target_.rfind('/');
    return (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + stageName_;
  }
  uint64_t Written() const { return written_; }

  // Appends the n bytes; returns how many were written (fewer than n only
  // with err set: ENOSPC, EIO...).
  size_t Write(const void* data, size_t n, int& err);
  // The content is complete: starts writing it to the disk without waiting,
  // so that the commit that follows finds little left to flush.
  void Complete();
  // Whether a file was at the target when the stage was made: only then
  // does the commit have something to lose.
  bool Replaces() const { return replaces_; }
  // Removes the stage, if any.
  void Discard();

 private:
  friend bool CommitStaged(std::span<StagedFile* const>, size_t&, int&);
  UniqueFd dir_;
  UniqueFd fd_;
  std::string leaf_;
  std::string stageName_;
  std::string target_;
  uint64_t written_ = 0;
  enum class Direct : uint8_t { Off, On, Refused };
  Direct direct_ = Direct::Off;  // whether writes go past the page cache (Linux)
  bool syncEach_ = true;         // and return once on the disk, while the kernel takes that
  bool replaces_ = false;
};

// Puts complete stages in place, in the given order: the content of every
// stage that replaces a file reaches the disk first (flushed once for the
// whole group, which keeps thousands of small files cheap), then each is
// renamed over its target. A stage for a name that had no file is not
// flushed: after a power loss that name may hold less than its content, but
// nothing was lost, and the update state does not claim the file until
// GameFolder::Sync, so the next run fetches it again. The renames
// themselves are made durable by GameFolder::Sync before anything records
// them as done. On a failure, failed is the index of the stage that could
// not be put in place (the ones before it are in place, it and the ones
// after it are discarded) and err says why.
bool CommitStaged(std::span<StagedFile* const> stages, size_t& failed, int& err);

// Free bytes for an unprivileged writer on the file system of folder; -1
// when it cannot be told.
int64_t FreeSpace(const std::string& folder);
