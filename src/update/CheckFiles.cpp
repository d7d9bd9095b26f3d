#include "update/CheckFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "platform/Digest.h"
#include "platform/Error.h"
#include "platform/GameFolder.h"
#include "platform/FrontEnd.h"
#include "platform/Utf.h"
#include "manifest/Paths.h"
#include "update/WorkerCore.h"

namespace {

// MD5 of what fd reads, in 64 KiB pieces. A read error ends the file early
// and the digest of what was read is returned.
void DigestOf(const UniqueFd& fd, std::array<uint8_t, 16>& out) {
  Md5Digest md5;
  if (!md5.Init()) throw AssertionFailure("DownloaderThread", "MD5 digest initialisation");
  std::vector<uint8_t> piece(65536);
  for (;;) {
    int err = 0;
    const int64_t n = FileRead(fd, piece.data(), piece.size(), err);
    if (n <= 0) break;
    if (!md5.Update(piece.data(), static_cast<size_t>(n))) throw AssertionFailure("DownloaderThread", "MD5 digest update");
  }
  if (!md5.Final(out)) throw AssertionFailure("DownloaderThread", "MD5 digest final");
}

}  // namespace

bool FileMd5(const std::u16string& path, std::array<uint8_t, 16>& out, IWindowThread& ui) {
  // Non-blocking open and a regular file only: a FIFO or a device under the
  // name must not hold the run.
  int err = 0;
  const UniqueFd fd = OpenRegularFileForReading(std::filesystem::path(path), err);
  if (!fd.Valid()) {
    ui.MessageBox(path, U16(std::to_string(err)), MsgIcon::None);
    return false;
  }
  DigestOf(fd, out);
  return true;
}

bool FileMd5(const GameFolder& folder, const std::u16string& manifestPath, std::array<uint8_t, 16>& out,
             IWindowThread& ui) {
  int err = 0;
  const UniqueFd fd = folder.OpenForReading(GenericPathToUtf8(ToFsPath(manifestPath)), err);
  if (!fd.Valid()) {
    ui.MessageBox(manifestPath, U16(std::to_string(err)), MsgIcon::None);
    return false;
  }
  DigestOf(fd, out);
  return true;
}

TCheckerThread::TCheckerThread(bool quickCheck, double storedTimestamp, WorkList* list, size_t* nextIndex,
                               std::mutex* lock, IProgressBar* progressBar, IWindowThread* ui, const GameFolder* folder)
    : quickCheck_(quickCheck),
      storedTimestamp_(storedTimestamp),
      list_(list),
      nextIndex_(nextIndex),
      lock_(lock),
      progressBar_(progressBar),
      ui_(ui),
      folder_(folder),
      thread_([this] { Execute(); }) {}

TCheckerThread::~TCheckerThread() { WaitFor(); }

void TCheckerThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TCheckerThread::Execute() {
  // The bar moves in steps of about a thousandth of the list: a call to the
  // window's thread per entry would cost a small file's check many times.
  const size_t step = std::max<size_t>(1, list_->size() / 1024);
  try {
    for (;;) {
      File* e;
      int64_t index;
      {
        std::lock_guard guard(*lock_);
        const size_t i = *nextIndex_;
        index = static_cast<int64_t>(i);
        currentIndex_ = index;
        e = &(*list_)[i];
        // The next index never moves past an entry of size 0, so every
        // checker that reaches the end marker stops there.
        if (e->size != 0) *nextIndex_ = i + 1;
        // The call carries the index by value: a posted call may run after
        // this checker is gone.
        if (i % step == 0) {
          IProgressBar* bar = progressBar_;
          ui_->Post([bar, index] { bar->SetPosition(index); });
        }
      }
      if (e->size == 0) return;
      Check(*e, index);
    }
  } catch (...) {
    error_ = std::current_exception();
  }
}

void TCheckerThread::Check(File& e, int64_t index) {
  // Only a regular file, never through a link: anything else (a folder, a
  // pipe, a device, a link) counts as missing, so nothing blocks on it and
  // the download puts a file in its place.
  if (!folder_->IsRegularFile(GenericPathToUtf8(ToFsPath(e.path)))) return;
  if (e.once) {
    e.size = 0;
    return;
  }
  if (e.critical || !quickCheck_) {
    IProgressBar* bar = progressBar_;
    ui_->RunAndWait([bar, index] { bar->SetPosition(index); });
    std::array<uint8_t, 16> digest{};
    if (FileMd5(*folder_, e.path, digest, *ui_) && digest == e.hash) e.size = 0;
    return;
  }
  // Quick check; a stored value that is not a number keeps the entry.
  if (e.timestamp <= storedTimestamp_) e.size = 0;
}

void CheckFiles(WorkerCore& worker, WorkList& list, bool quickCheck, double storedTimestamp) {
  if (worker.StopRequested()) return;

  // Critical entries to the front, keeping their relative order.
  auto f = std::find_if(list.begin(), list.end(), [](const File& e) { return !e.critical; });
  if (f != list.end())
    for (auto p = f + 1; p != list.end(); ++p)
      if (p->critical) std::iter_swap(f++, p);

  worker.pending.TotalMax(static_cast<int64_t>(list.size())).TotalPosition(0);
  worker.ShowStatus(1);

  int err = 0;
  const GameFolder folder(".", err);
  if (!folder.Valid())
    throw LauncherError("Cannot open the game folder " + PathToUtf8(std::filesystem::current_path()) + ": " +
                        ErrorText(err));
  std::mutex lock;
  size_t nextIndex = 0;
  list.push_back(File());
  {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<TCheckerThread>> checkers;
    checkers.reserve(count);
    for (unsigned i = 0; i < count; ++i)
      checkers.push_back(std::make_unique<TCheckerThread>(quickCheck, storedTimestamp, &list, &nextIndex, &lock,
                                                          worker.params.total_progress, &worker.Ui(), &folder));
    std::exception_ptr error;
    for (auto it = checkers.rbegin(); it != checkers.rend(); ++it) {
      (*it)->WaitFor();
      if (!error) error = (*it)->Error();
    }
    if (error) std::rethrow_exception(error);
  }

  worker.expectedTotal = 0;
  std::erase_if(list, [](const File& e) { return e.size == 0; });
  for (const File& e : list) worker.expectedTotal += e.size;
  if (!list.empty()) list.push_back(File());

  worker.pending.Status(std::u16string());
  worker.SyncProgress();
}
