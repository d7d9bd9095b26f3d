#pragma once
// The transfer layer of the update worker: RAII owners for the library
// handles, the state every transfer of a run shares (TransferWorker), the one
// function that sets up a transfer, and the manifest's two callbacks.
#include <bzlib.h>
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Digest.h"
#include "platform/GameFolder.h"
#include "platform/UniqueFd.h"
#include "manifest/ChunkIndexRef.h"
#include "manifest/File.h"
#include "update/WorkerCore.h"

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

// curl_global_init for the lifetime of one worker (the library counts calls).
class CurlGlobal {
 public:
  CurlGlobal();  // AssertionFailure in unit DownloaderThread when it fails
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// Pushes committed files towards the disk on a thread of its own while the
// download goes on, so that the run's final sync has little left to wait
// for. Started by the first Kick; Stop (or destruction) waits for it.
class BackgroundWriteback {
 public:
  BackgroundWriteback() = default;
  ~BackgroundWriteback() { Stop(); }
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;
  // Asks for a writeback of folder's file system; one already running
  // is followed by one more.
  void Kick(const GameFolder& folder);
  void Stop();

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  const GameFolder* folder_ = nullptr;
  bool kicked_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// The parallel decoding of one transfer's reply (DecodeSink.cpp).
struct ParallelDecode;
struct ParallelDecodeDeleter {
  void operator()(ParallelDecode* p) const;
};

// Everything the transfer stages of one update run share: the worker members
// that the callbacks read and write, and the library state they drive. The
// update worker (TDownloaderThread) is one; tests drive the stages on a bare
// TransferWorker.
class TransferWorker : public WorkerCore {
 public:
  TransferWorker(DownloadSettings settings, ITaskbar* const* taskbarSlot, double* storedTimestamp);
  ~TransferWorker() override;

  // Counter ticks (steady clock) and ticks per second.
  static int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  int64_t transferStart = 0;
  int64_t sampleNow = 0;
  const int64_t counterFrequency;

  std::string url;                 // address of the running transfer, UTF-8
  std::optional<IndexRef> chunkIndex;  // the list's chunk index, when it names one
  std::vector<uint8_t> chunkIndexBytes;  // that index, once fetched and accepted
  std::vector<uint8_t> manifestData;
  int64_t manifestTotal = 0;       // what the total bar's maximum holds during the manifest

  // Decoding state.
  WorkList* workList = nullptr;
  size_t current = 0;              // index into *workList
  int lastDecodeResult = BZ_OK;
  bool digestMatched = false;
  // The file being written: a stage beside its target, set while a file is
  // incomplete, moved to `completed` once its stream ended and it verified.
  StagedFile stage;
  uint64_t produced = 0;           // decompressed bytes of the staged file
  uint64_t outputLimit = 0;        // the most it may grow to
  bool checkSha256 = false;        // the entry carries a SHA-256 to match
  std::vector<StagedFile> completed;      // verified, waiting for their commit
  std::vector<std::u16string> completedPaths;
  uint64_t completedBytes = 0;
  uint64_t received = 0;
  uint64_t receivedAtSample = 0;
  std::string missingText;         // the chunk that came where a bzip2 stream had to start
  // Digest mismatches seen in this run, for the state-file write.
  std::vector<double> mismatchedTimestamps;
  // What the failure message of the running transfer should say beyond the
  // file's path (an HTTP status, an oversized file, a refused certificate);
  // empty when nothing.
  std::u16string failureDetail;
  // The library's own text of the running transfer's failure.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // The certificates every transfer of the run trusts (TrustedCaBlob), made
  // on first use; empty: the library's defaults.
  const std::string& CaBlob();

  CurlHandle curl;                 // the worker's transfer handle
  // Decodes the running transfer's reply on every core; DecodeSink makes it
  // at the transfer's first chunk, FinishDecode hands over the rest.
  std::unique_ptr<ParallelDecode, ParallelDecodeDeleter> parallel;
  int64_t lastRefresh = 0;         // when SyncProgress last ran for a chunk
  Md5Digest digest;
  Sha256Digest sha256;

  // What a callback caught; PerformTransfer rethrows it.
  std::exception_ptr callbackError;
  // The transfer PerformTransfer runs, for the sinks' status check.
  CURL* activeHandle = nullptr;
  bool statusChecked = false;

  // The game folder (the working folder), opened on first use; closing it
  // gives up the run's lock on it.
  GameFolder& Folder();
  void CloseFolder() {
    writeback_.Stop();
    folder_.reset();
  }
  // Drops the incomplete stage: the target stays as it was.
  void DiscardOutputFile();
  // Puts the completed stages in place. False after a message box naming the
  // file that could not be put in place.
  bool CommitCompleted();
  // Makes the commits of this run durable; a failure is shown and false.
  bool SyncCommits();

 private:
  CurlGlobal curlGlobal_;
  std::string caBlob_;
  bool caBlobMade_ = false;
  std::unique_ptr<GameFolder> folder_;
  BackgroundWriteback writeback_;  // after folder_: it goes first
  static constexpr uint64_t kWritebackBytes = uint64_t{32} << 20;
  uint64_t unwrittenBytes_ = 0;    // committed since the last writeback began
};

// The one place that sets a transfer's options: address, write target and
// function, the error buffer, TLS (SetTlsOptions: the two switches, the
// carried CA certificates), and the limits that keep a dead or stalling server from
// holding the run for ever (connect timeout, minimum speed over a period,
// TCP keep-alive; the deployment can change them), and the player's
// bandwidth limit (transfers run one at a time, so a limit on each is the
// limit of the run). Callers add only what is
// theirs (POST fields, header sink). Returns false when the library refuses
// an option.
using WriteCallback = size_t (*)(char*, size_t, size_t, void*);
bool SetupTransfer(CURL* handle, const std::string& url, WriteCallback write, TransferWorker& worker);

// Called once per response header line of the manifest.
size_t HeaderSink(char* line, size_t size, size_t count, void* worker);
// Collects the manifest in memory and reports its progress; refuses a reply
// that is not a success or that grows past kManifestLimit.
size_t ManifestSink(char* data, size_t size, size_t count, void* worker);

// The largest update list the launcher accepts: far above any real client
// (a 100,000-file manifest is about 20 MB), far below what hurts a player.
inline constexpr size_t kManifestLimit = 32 * 1024 * 1024;

// For the sinks: true when the running transfer's HTTP status is a success
// (2xx). Otherwise the worker's failureDetail names the status and address.
bool CheckStatus(TransferWorker& worker);

// "%.0f B/s", "%.0f KB/s" or "%.1f MB/s" (decimal units).
std::u16string SpeedText(double bytesPerSecond);

// curl_easy_escape of the bytes; every byte but A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string CurlEscape(CURL* handle, const std::string& bytes);
