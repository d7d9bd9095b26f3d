/*
 * Holds what the downloads share: curl's global setup, the options of a transfer, the sinks that
 * take headers and the update list, and the step that moves finished files into place. The worker
 * is the common state: SetupTransfer passes it to curl as the write data, and the sinks update its
 * counters and progress through that pointer. A sink stops a transfer by returning less than it
 * was given, leaving the reason in failureDetail. Committed bytes add up until they are worth a
 * background writeback, which runs on its own thread.
 */
#include "update/Transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/Files.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "update/TlsTrust.h"

CurlGlobal::CurlGlobal() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw AssertionFailure("DownloaderThread", "curl_global_init");
}

CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

// The clock's period is seconds per tick, so its inverse is ticks per second: a period of
// 1/1000000000 gives 1000000000.
TransferWorker::TransferWorker(DownloadSettings settings, ITaskbar* const* taskbarSlot, double* storedTimestamp)
    : WorkerCore(std::move(settings), taskbarSlot, storedTimestamp),
      counterFrequency(std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num) {}

TransferWorker::~TransferWorker() = default;

// Opened on first use and then kept, so the working directory must be the game folder by the first
// call.
GameFolder& TransferWorker::Folder() {
  if (!folder_) {
    int err = 0;
    folder_ = std::make_unique<GameFolder>(".", err);
    if (!folder_->Valid())
      throw LauncherError("Cannot open the game folder " + PathToUtf8(std::filesystem::current_path()) + ": " +
                          ErrorText(err));
  }
  return *folder_;
}

void TransferWorker::DiscardOutputFile() { stage.Discard(); }

const std::string& TransferWorker::CaBlob() {
  // A separate flag, because an empty blob is a valid result and would otherwise be built again
  // for each transfer.
  if (!caBlobMade_) {
    caBlob_ = TrustedCaBlob(params.caCertificates, params.systemCaFile);
    caBlobMade_ = true;
  }
  return caBlob_;
}

// The request is stored under the lock before the thread is started, so a new thread finds it
// without needing the notification. Kicks that arrive during a writeback merge into one further
// run. The folder must stay alive until Stop has returned.
void BackgroundWriteback::Kick(const GameFolder& folder) {
  {
    std::lock_guard lock(mu_);
    folder_ = &folder;
    kicked_ = true;
  }
  cv_.notify_one();
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void BackgroundWriteback::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_one();
  // Waits for a writeback in progress; a request not yet begun is dropped, because Run tests quit_
  // first.
  thread_.join();
  std::lock_guard lock(mu_);
  // Cleared so that a later Kick can start a fresh thread, which would otherwise see quit_ and end
  // at once.
  quit_ = kicked_ = false;
  folder_ = nullptr;
}

void BackgroundWriteback::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return quit_ || kicked_; });
    if (quit_) return;
    kicked_ = false;
    const GameFolder* folder = folder_;
    // Released during the slow part so that Kick does not wait for the disk; the folder pointer
    // was copied while locked.
    lock.unlock();
    folder->Writeback();
    lock.lock();
  }
}

bool TransferWorker::CommitCompleted() {
  if (completed.empty()) return true;
  std::vector<StagedFile*> stages;
  // These point into completed, which must not change until CommitStaged has returned.
  for (auto& s : completed) stages.push_back(&s);
  size_t failed = 0;
  int err = 0;
  const bool ok = CommitStaged(stages, failed, err);
  // completedPaths runs parallel to completed, so the index of the failed stage finds its path. It
  // is copied before both lists are cleared.
  std::u16string failedPath = ok ? std::u16string() : completedPaths[failed];
  completed.clear();
  completedPaths.clear();
  unwrittenBytes_ += completedBytes;
  completedBytes = 0;
  // Each writeback ends in a journal commit: one per few dozen MiB, not one
  // per group of small files.
  if (ok && unwrittenBytes_ >= kWritebackBytes) {
    unwrittenBytes_ = 0;
    writeback_.Kick(Folder());
  }
  if (!ok) {
    Ui().MessageBox(failedPath + u"\n" + U16(ErrorText(err)), U16(std::to_string(err)), MsgIcon::Error);
    failureDetail = u"The file could not be put in place.";
  }
  return ok;
}

bool TransferWorker::SyncCommits() {
  int err = 0;
  // If the folder was never opened through Folder(), there is nothing to sync.
  if (!folder_ || folder_->Sync(err)) return true;
  Ui().MessageBox(U16(PathToUtf8(std::filesystem::current_path()) + "\n" + ErrorText(err)), U16(std::to_string(err)),
                  MsgIcon::Error);
  return false;
}

// Sinks call this before taking data, so that the body of an error page is not mistaken for a
// file. The status is looked up once per transfer; a refusal makes the sink return 0, which ends
// the transfer.
bool CheckStatus(TransferWorker& w) {
  if (w.statusChecked || !w.activeHandle) return true;
  w.statusChecked = true;
  long code = 0;
  if (curl_easy_getinfo(w.activeHandle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
  // 0: no HTTP status (another protocol); anything else must be a success.
  if (code == 0 || (code >= 200 && code <= 299)) return true;
  w.failureDetail = U16("The server answered with HTTP status " + std::to_string(code) + " for " + w.url);
  return false;
}

bool SetupTransfer(CURL* handle, const std::string& url, WriteCallback write, TransferWorker& worker) {
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&worker)) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write) == CURLE_OK;
  const DownloadSettings& p = worker.params;
  // NOSIGNAL keeps curl from using signals for timeouts, which do not mix with threads. The
  // low-speed pair ends a transfer that stays below the limit for the given time.
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, p.connectTimeout) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, p.lowSpeedLimit) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, p.lowSpeedTime) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 30L) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 15L) == CURLE_OK &&
       curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(p.maxBytesPerSecond)) == CURLE_OK;
  // Curl fills the buffer only on an error, so text from an earlier transfer has to be cleared
  // here.
  worker.errorBuffer[0] = '\0';
  ok = ok && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, worker.errorBuffer) == CURLE_OK;
  return ok && SetTlsOptions(handle, p.noPeerCheck, p.noHostCheck, worker.CaBlob());
}

size_t HeaderSink(char* line, size_t size, size_t count, void* data) {
  auto& w = *static_cast<TransferWorker*>(data);
  const size_t n = size * count;
  const std::string_view text(line, n);
  if (text.find("Content-Length:") != std::string_view::npos) {
    // Copied because curl's header line has no terminating null, which strtoll needs.
    // "Content-Length: 1048576" gives 1048576; parsing stops at the line end.
    std::string value(text.substr(text.find(':') + 1));
    const char* p = value.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    const long long length = std::strtoll(p, &end, 10);
    // A line without a number leaves the bars as they are.
    if (end != p && errno == 0) {
      w.manifestTotal = length;
      w.pending.FilePosition(0).FileMax(length).TotalPosition(0).TotalMax(length);
      w.SyncProgress();
    }
  }
  return n;
}

static std::u16string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return U16(buffer);
}

// The units are decimal: 999 gives "999 B/s", 12345 gives "12 KB/s" and 2500000 gives "2.5 MB/s".
std::u16string SpeedText(double speed) {
  if (speed < 1000) return Format("%.0f B/s", speed);
  if (speed < 1000000) return Format("%.0f KB/s", speed * 0.001);
  return Format("%.1f MB/s", speed * 0.000001);
}

size_t ManifestSink(char* data, size_t size, size_t count, void* worker) {
  auto& w = *static_cast<TransferWorker*>(worker);
  const size_t n = size * count;
  if (!CheckStatus(w)) return 0;
  // Compares with the room left, which avoids a sum that could overflow. As this test precedes the
  // insert, the size stays within the limit and the subtraction does not wrap.
  if (n > kManifestLimit - w.manifestData.size()) {
    w.failureDetail = U16("The update list is larger than " + std::to_string(kManifestLimit / (1024 * 1024)) +
                          " MiB; the transfer was stopped.");
    return 0;
  }
  w.manifestData.insert(w.manifestData.end(), data, data + n);
  const auto have = static_cast<int64_t>(w.manifestData.size());
  char text[96];
  std::snprintf(text, sizeof text, "%.1lf MB of %.1f MB", static_cast<double>(have) * 0.000001,
                static_cast<double>(w.manifestTotal) * 0.000001);
  w.pending.Count(U16(text)).FilePosition(have).TotalPosition(have);
  w.sampleNow = TransferWorker::Now();
  const double seconds = static_cast<double>(w.sampleNow - w.transferStart) / static_cast<double>(w.counterFrequency);
  // An average since the start, not the momentary rate: 3000000 bytes after 2 seconds show "1.5
  // MB/s". The test avoids dividing by zero on the first block.
  if (seconds > 0) w.pending.Speed(SpeedText(static_cast<double>(have) / seconds));
  w.SyncProgress();
  return n;
}

std::string CurlEscape(CURL* handle, const std::string& bytes) {
  // Curl takes length 0 as a request to measure the string itself, so empty input is answered
  // here.
  if (bytes.empty()) return {};
  struct Free {
    void operator()(char* p) const { curl_free(p); }
  };
  std::unique_ptr<char, Free> escaped(curl_easy_escape(handle, bytes.data(), static_cast<int>(bytes.size())));
  if (!escaped) throw LauncherError("Out of memory while escaping a request address");
  return std::string(escaped.get());
}
