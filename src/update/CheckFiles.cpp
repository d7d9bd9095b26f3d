#include "update/CheckFiles.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/Error.h"
#include "platform/FrontEnd.h"
#include "platform/Utf.h"
#include "update/Paths.h"
#include "update/WorkerCore.h"

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class ReadFd {
 public:
  explicit ReadFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Regular files only (links followed): a folder, a pipe or a device counts
// as missing, so nothing blocks on it and it is fetched like a missing file.
bool RegularFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool FileMd5(const std::u16string& path, std::array<uint8_t, 16>& out, IWindowThread& ui) {
  ReadFd fd(Utf16ToUtf8(path));
  if (fd.get() < 0) {
    const int err = errno;
    ui.MessageBox(path, U16(std::to_string(err)), MsgIcon::None);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    throw AssertionFailure("DownloaderThread", "MD5 digest initialisation");
  std::vector<uint8_t> piece(65536);
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<size_t>(n)) != 1)
      throw AssertionFailure("DownloaderThread", "MD5 digest update");
  }
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
    throw AssertionFailure("DownloaderThread", "MD5 digest final");
  return true;
}

TCheckerThread::TCheckerThread(bool quickCheck, double storedTimestamp, WorkList* list, size_t* nextIndex,
                               std::mutex* lock, IProgressBar* progressBar, IWindowThread* ui)
    : quickCheck_(quickCheck),
      storedTimestamp_(storedTimestamp),
      list_(list),
      nextIndex_(nextIndex),
      lock_(lock),
      progressBar_(progressBar),
      ui_(ui),
      thread_([this] { Execute(); }) {}

TCheckerThread::~TCheckerThread() { WaitFor(); }

void TCheckerThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TCheckerThread::Execute() {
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
        IProgressBar* bar = progressBar_;
        ui_->Post([bar, index] { bar->SetPosition(index); });
      }
      if (e->size == 0) return;
      Check(*e, index);
    }
  } catch (...) {
    error_ = std::current_exception();
  }
}

void TCheckerThread::Check(File& e, int64_t index) {
  const std::string fsPath = ToFsPath(e.path).string();
  if (!RegularFileExists(fsPath)) return;  // missing: fetch it
  if (e.once) {
    e.size = 0;
    return;
  }
  if (e.critical || !quickCheck_) {
    IProgressBar* bar = progressBar_;
    ui_->RunAndWait([bar, index] { bar->SetPosition(index); });
    std::array<uint8_t, 16> digest{};
    if (FileMd5(Utf8ToUtf16(fsPath), digest, *ui_) && digest == e.hash) e.size = 0;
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

  std::mutex lock;
  size_t nextIndex = 0;
  list.push_back(File());
  {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<TCheckerThread>> checkers;
    checkers.reserve(count);
    for (unsigned i = 0; i < count; ++i)
      checkers.push_back(std::make_unique<TCheckerThread>(quickCheck, storedTimestamp, &list, &nextIndex, &lock,
                                                          worker.params.total_progress, &worker.Ui()));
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
