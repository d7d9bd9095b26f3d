#include "update/DecodeSink.h"

#include <algorithm>
#include <deque>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/Collation.h"
#include "platform/Files.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "update/TlsTrust.h"
#include "codec/ParallelBz2.h"
#include "manifest/Paths.h"

namespace {

std::u16string ErrnoCaption(int err) { return U16(std::to_string(err)); }

// The running launcher's own file name is written beside it as ".new"
// (any letter case of it where the file system ignores case).
std::u16string TargetName(const TransferWorker& w, const File& entry) {
  const std::u16string exeName = PathFromUtf8(w.params.launcherPath).filename().u16string();
  if (!exeName.empty() && (entry.path == exeName || (FileNamesIgnoreCase() && SameName(entry.path, exeName))))
    return entry.path + u".new";
  return entry.path;
}

// Whether the committed file must be executable: the manifest says so, or it
// is the game program the Start button runs.
bool Executable(const TransferWorker& w, const File& entry) {
  if (entry.executable) return true;
  std::u16string game = w.params.gameExe;
  for (auto& c : game)
    if (c == u'/') c = u'\\';
  return !game.empty() && game == entry.path;
}

// Free space less a margin, for a file whose size the manifest does not give.
uint64_t FreeSpaceLimit() {
  constexpr int64_t kMargin = 64 * 1024 * 1024;
  const int64_t free = FreeSpace(".");
  if (free < 0) return UINT64_MAX;  // cannot be told: the disk itself will stop it
  return free > kMargin ? static_cast<uint64_t>(free - kMargin) : 0;
}

// Stages the entry's new content beside its target. Paths reaching outside
// the game folder were refused by the manifest reader already; refuse them
// here too. The target itself is not touched until the stage is verified.
bool CreateTarget(TransferWorker& w, const File& entry, const std::u16string& name, int& err) {
  if (!IsSafeManifestPath(name)) {
    err = AccessDeniedError();
    return false;
  }
  if (!w.stage.Create(w.Folder(), GenericPathToUtf8(ToFsPath(name)), Executable(w, entry), err)) return false;
  w.produced = 0;
  w.outputLimit = entry.unpacked >= 0 ? static_cast<uint64_t>(entry.unpacked) : FreeSpaceLimit();
  w.checkSha256 = entry.hasSha256;
  return true;
}

void StartDigestAndDecoder(TransferWorker& w) {
  if (!w.digest.Init()) throw AssertionFailure("DownloaderThread", "MD5 init");
  if (w.checkSha256 && !w.sha256.Init()) throw AssertionFailure("DownloaderThread", "SHA-256 init");
}

bool OpenFirstFile(TransferWorker& w) {
  const File& entry = (*w.workList)[w.current];
  int err = 0;
  if (!CreateTarget(w, entry, TargetName(w, entry), err)) {
    w.Ui().MessageBox((*w.params.StatusTexts)[16], ErrnoCaption(err), MsgIcon::Error);
    return false;
  }
  StartDigestAndDecoder(w);
  w.SetVisible(w.params.downloadStatus, true);
  w.SetVisible(w.params.speedStatus, true);
  w.pending.StatusLine(-4, entry.path).FilePosition(0).FileMax(entry.size).Speed(u"");
  w.SyncProgress();
  w.receivedAtSample = 0;
  return true;
}

// Hashes and writes decompressed bytes, within the file's limit.
bool Output(TransferWorker& w, const char* data, size_t n) {
  if (n > w.outputLimit - std::min(w.outputLimit, w.produced)) {
    const File& entry = (*w.workList)[w.current];
    w.failureDetail = entry.unpacked >= 0
                          ? U16("The file is larger than the update list says (" + std::to_string(entry.unpacked) +
                                " bytes); its download was stopped.")
                          : U16("The file does not fit in the free space of " + PathToUtf8(std::filesystem::current_path()) +
                                "; its download was stopped.");
    w.DiscardOutputFile();
    return false;
  }
  w.produced += n;
  if (!w.digest.Update(data, n)) throw AssertionFailure("DownloaderThread", "MD5 update");
  if (w.checkSha256 && !w.sha256.Update(data, n)) throw AssertionFailure("DownloaderThread", "SHA-256 update");
  int err = 0;
  const size_t written = w.stage.Write(data, n, err);
  if (written == n) return true;
  w.Ui().MessageBox(U16("n = " + std::to_string(written) + ", sizeof(buffer) - strm.avail_out = " + std::to_string(n)),
                    ErrnoCaption(err), MsgIcon::Error);
  return false;
}

std::u16string ChunkText(const char* data, size_t n) { return Utf8ToUtf16(std::string_view(data, n)); }

// The completed, verified files go in place in groups: one flush for many
// small files, and never so many open at once that descriptors run short.
constexpr size_t kCommitGroupFiles = 128;
constexpr uint64_t kCommitGroupBytes = 64 * 1024 * 1024;

}  // namespace

bool SettleStage(TransferWorker& w, const File& done) {
  if (w.digestMatched) {
    // A verified file: it goes in place with its group.
    w.stage.Complete();
    w.completedBytes += w.stage.Written();
    w.completed.push_back(std::move(w.stage));
    w.completedPaths.push_back(done.path);
    return !((w.completed.size() >= kCommitGroupFiles || w.completedBytes >= kCommitGroupBytes) && !w.CommitCompleted());
  }
  // A wrong file never reaches its target: the old one stays, and the run
  // will not record this entry as done.
  w.DiscardOutputFile();
  w.mismatchedTimestamps.push_back(done.timestamp);
  w.Ui().MessageBox(u"Hashes mismatch!", done.path, MsgIcon::Error);
  return true;
}

bool StageEntry(TransferWorker& w, const File& entry, int& err) { return CreateTarget(w, entry, TargetName(w, entry), err); }

namespace {

// The end of the current file's stream. Returns false when the transfer must fail.
bool FinishFile(TransferWorker& w, const char* last, size_t lastBytes) {
  WorkList& list = *w.workList;
  const File& done = list[w.current];
  if (!Output(w, last, lastBytes)) return false;
  std::array<uint8_t, 16> md{};
  if (!w.digest.Final(md)) throw AssertionFailure("DownloaderThread", "MD5 final");
  Sha256Value sha{};
  if (w.checkSha256 && !w.sha256.Final(sha)) throw AssertionFailure("DownloaderThread", "SHA-256 final");
  w.digestMatched = md == done.hash && (!w.checkSha256 || sha == done.sha256);
  if (!SettleStage(w, done)) return false;
  ++w.current;
  while (w.current + 1 < list.size() && list[w.current].size == 0 && !list[w.current].path.empty()) ++w.current;
  const File& next = list[w.current];
  if (next.size == 0) return true;  // the end marker: nothing more to open
  int err = 0;
  if (!CreateTarget(w, next, next.path, err)) {
    w.Ui().MessageBox(next.path, ErrnoCaption(err), MsgIcon::None);
    return false;
  }
  StartDigestAndDecoder(w);
  w.pending.StatusLine(-4, next.path).FilePosition(0).FileMax(next.size);
  return true;
}

// How often a transfer refreshes the window: once per display frame, never
// once per file. A refresh is a round trip to the window's thread; thousands
// of small files a second would spend more time waiting for it than writing.
constexpr int64_t kFramesPerSecond = 60;

void Refresh(TransferWorker& w) {
  w.lastRefresh = TransferWorker::Now();
  w.SyncProgress();
}

}  // namespace

// The reply of one transfer on its way through the parallel decoder. The
// decoder hands over bytes, stream ends and errors in the order of the
// input, in the sink call that fed it or a later one, or when the transfer
// ends; each is handled as the sequential decoder's result in the sink. The
// pieces of input an error may still fall in are kept, so that its message
// shows the piece the sequential decoder would have been given.
struct ParallelDecode final : Bz2Consumer {
  explicit ParallelDecode(TransferWorker& worker) : w(worker), base(worker.received) {}

  bool Data(const char* data, size_t n) override { return Output(w, data, n); }

  Next StreamEnd(uint64_t end) override {
    w.lastDecodeResult = BZ_STREAM_END;
    if (!FinishFile(w, nullptr, 0)) return Next::Stop;
    streamStart = end;
    // After the last entry the decoder is done: more input is an error.
    return (*w.workList)[w.current].size != 0 ? Next::Continue : Next::Last;
  }

  void Error(int code, uint64_t position, uint64_t start) override {
    w.lastDecodeResult = code;
    // The piece of input the sequential decoder failed in.
    auto piece = pieces.begin();
    while (piece + 1 != pieces.end() && (piece + 1)->first < position) ++piece;
    const uint64_t pieceStart = piece != pieces.end() ? piece->first : fed;
    const std::string text = piece != pieces.end() ? piece->second : std::string();
    if (code == BZ_DATA_ERROR_MAGIC) {
      // Not a bzip2 stream where one must start: typically the server's
      // text answer. Keep it for the caller, and keep the stage for a retry.
      w.missingText = text;
      w.received = base + std::max(start, pieceStart);
      return;
    }
    w.received = base + pieceStart;
    w.DiscardOutputFile();
    w.Ui().MessageBox(ChunkText(text.data(), text.size()), U16("BZ_Error: " + std::to_string(code)), MsgIcon::None);
  }

  // Forgets the pieces no report can fall in any more.
  void Settle() {
    const uint64_t settled = decoder.Unsettled();
    while (pieces.size() > 1 && pieces[1].first <= settled) pieces.pop_front();
    if (!pieces.empty() && pieces.front().first + pieces.front().second.size() <= settled) pieces.pop_front();
  }

  TransferWorker& w;
  const uint64_t base;      // w.received when the transfer began
  uint64_t fed = 0;         // bytes of the reply so far
  uint64_t streamStart = 0;  // where the stream being handed over began
  std::deque<std::pair<uint64_t, std::string>> pieces;
  ParallelBz2Decoder decoder{*this};
};

void ParallelDecodeDeleter::operator()(ParallelDecode* p) const { delete p; }

namespace {

size_t Decode(TransferWorker& w, char* data, size_t n) {
  if (!CheckStatus(w)) return 0;
  if (w.received == 0 && !OpenFirstFile(w)) return 0;
  if (!w.parallel) w.parallel.reset(new ParallelDecode(w));
  ParallelDecode& p = *w.parallel;
  p.pieces.emplace_back(p.fed, std::string(data, n));
  p.fed += n;
  if (!p.decoder.Feed(data, n)) {
    w.parallel.reset();  // the failure is reported; nothing more comes of this reply
    return 0;
  }
  p.Settle();
  w.received += n;
  const File& entry = (*w.workList)[w.current];
  w.pending.TotalPosition(static_cast<int64_t>(w.received))
      .FilePosition(std::min<int64_t>(static_cast<int64_t>(p.fed - p.streamStart), entry.size))
      .Count(CountText(w.received, w.expectedTotal));
  w.sampleNow = TransferWorker::Now();
  if (w.sampleNow - w.transferStart > w.counterFrequency) {
    const double seconds = static_cast<double>(w.sampleNow - w.transferStart) / static_cast<double>(w.counterFrequency);
    w.pending.Speed(SpeedText(static_cast<double>(w.received - w.receivedAtSample) / seconds));
    w.transferStart = w.sampleNow;
    w.receivedAtSample = w.received;
  }
  if (w.sampleNow - w.lastRefresh >= w.counterFrequency / kFramesPerSecond) Refresh(w);
  return n;
}

}  // namespace

size_t DecodeSink(char* data, size_t size, size_t count, void* worker) {
  auto& w = *static_cast<TransferWorker*>(worker);
  try {
    return Decode(w, data, size * count);
  } catch (...) {
    w.callbackError = std::current_exception();
    return 0;
  }
}

bool FinishDecode(TransferWorker& w) {
  if (!w.parallel) return true;
  // The decoder goes with this transfer, whatever happens below.
  const std::unique_ptr<ParallelDecode, ParallelDecodeDeleter> p = std::move(w.parallel);
  const ParallelBz2Decoder::Outcome outcome = p->decoder.Finish();
  const File& entry = (*w.workList)[w.current];
  w.pending.TotalPosition(static_cast<int64_t>(w.received))
      .FilePosition(std::min<int64_t>(static_cast<int64_t>(p->fed - p->streamStart), entry.size))
      .Count(CountText(w.received, w.expectedTotal));
  Refresh(w);
  return outcome != ParallelBz2Decoder::Outcome::Failed;
}

std::u16string CountText(uint64_t received, int64_t expectedTotal) {
  char text[128];
  int len = received <= 1000000000u
                ? std::snprintf(text, sizeof text, "%.0lf MB of ", static_cast<double>(received) * 0.000001)
                : std::snprintf(text, sizeof text, "%.1lf GB of ", static_cast<double>(received) * 0.000000001);
  len += expectedTotal <= 1000000000
             ? std::snprintf(text + len, sizeof text - len, "%.0lf MB", static_cast<double>(expectedTotal) * 0.000001)
             : std::snprintf(text + len, sizeof text - len, "%.1lf GB", static_cast<double>(expectedTotal) * 0.000000001);
  // Without a positive total there is nothing to divide by: show 0 %.
  const int64_t percent = expectedTotal > 0 ? static_cast<int64_t>(received * 100) / expectedTotal : 0;
  std::snprintf(text + len, sizeof text - len, " (%u%%)", static_cast<unsigned>(static_cast<uint64_t>(percent)));
  return U16(text);
}

std::string Bz2Compress(const void* source, size_t length, int blockSize, int verbosity, int workFactor) {
  std::string out(static_cast<size_t>(static_cast<double>(length) * 1.01 + 1.0) + 600, '\0');
  unsigned outLength = static_cast<unsigned>(out.size());
  const int r = BZ2_bzBuffToBuffCompress(out.data(), &outLength, static_cast<char*>(const_cast<void*>(source)),
                                         static_cast<unsigned>(length), blockSize, verbosity, workFactor);
  if (r != BZ_OK) throw AssertionFailure("DownloaderThread", "BZ2_bzBuffToBuffCompress " + std::to_string(r));
  out.resize(outLength);
  return out;
}

CURLcode PerformTransfer(CURL* handle, TransferWorker& w) {
  w.callbackError = nullptr;
  w.failureDetail.clear();
  w.activeHandle = handle;
  w.statusChecked = false;
  CURLcode r = curl_easy_perform(handle);
  if (!w.callbackError && w.parallel) {
    // What the reply still holds is decoded now; a failure in it fails the
    // transfer as it would have failed inside the sink.
    try {
      if (!FinishDecode(w) && r == CURLE_OK) r = CURLE_WRITE_ERROR;
    } catch (...) {
      w.callbackError = std::current_exception();
    }
  }
  w.parallel.reset();
  // A reply without a body never reached a sink: check its status here.
  if (r == CURLE_OK && !CheckStatus(w)) r = CURLE_HTTP_RETURNED_ERROR;
  if (w.failureDetail.empty())
    if (const auto refusal = CertificateRefusal(handle, r, w.errorBuffer)) w.failureDetail = U16(*refusal);
  w.activeHandle = nullptr;
  if (w.callbackError) std::rethrow_exception(std::exchange(w.callbackError, nullptr));
  return r;
}
