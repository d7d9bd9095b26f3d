#pragma once
// Local verification: decides for every manifest entry whether the copy in
// the client folder (the current directory) can stay or must be fetched.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "manifest/File.h"

class GameFolder;
class IProgressBar;
class IWindowThread;
class WorkerCore;

// Leaves in list only the entries to fetch, critical ones first, followed by
// one end marker (or nothing at all when none is left), and sets
// worker.expectedTotal to the sum of their sizes. Existing "once" entries
// stay; in quick check ordinary entries are judged by their timestamp
// against storedTimestamp; the others by MD5. An entry of size 0 ends the
// scan: it is dropped and the entries after it are kept unexamined.
// Returns at once, changing nothing, when the worker was asked to stop.
// Rethrows (after every checker has ended) an error raised in a checker.
void CheckFiles(WorkerCore& worker, WorkList& list, bool quickCheck, double storedTimestamp);

// MD5 of the file at path (a file-system path, UTF-16), read in 64 KiB
// pieces. When the file cannot be opened: a message box with the path as its
// text and the system's error code in decimal as its caption, no icon; returns false. A read
// error ends the file early and the digest of what was read is returned.
// Anything but a regular file is refused the same way ("invalid argument": EINVAL, or ERROR_INVALID_PARAMETER on Windows), without
// blocking on it.
bool FileMd5(const std::u16string& path, std::array<uint8_t, 16>& out, IWindowThread& ui);
// The same for a manifest path beneath the game folder, never through a
// link; the message box names the manifest path.
bool FileMd5(const GameFolder& folder, const std::u16string& manifestPath, std::array<uint8_t, 16>& out,
             IWindowThread& ui);

// One checker of the pool: takes entries from the shared list under the
// shared lock until it meets an entry of size 0. Starts running at once;
// the destructor waits for it.
class TCheckerThread {
 public:
  TCheckerThread(bool quickCheck, double storedTimestamp, WorkList* list, size_t* nextIndex, std::mutex* lock,
                 IProgressBar* progressBar, IWindowThread* ui, const GameFolder* folder);
  ~TCheckerThread();
  TCheckerThread(const TCheckerThread&) = delete;
  TCheckerThread& operator=(const TCheckerThread&) = delete;

  void WaitFor();
  // The error that ended Execute early, if any (valid after WaitFor).
  std::exception_ptr Error() const { return error_; }

 private:
  void Execute();
  void Check(File& e, int64_t index);

  bool quickCheck_;
  double storedTimestamp_;
  WorkList* list_;
  size_t* nextIndex_;
  std::mutex* lock_;
  IProgressBar* progressBar_;
  IWindowThread* ui_;
  const GameFolder* folder_;
  std::atomic<int64_t> currentIndex_{0};
  std::exception_ptr error_;
  std::thread thread_;  // last: starts once every other member is set
};
