#include "update/DecodeSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "update/Paths.h"

namespace {

constexpr size_t kBufferSize = 65536;

std::u16string ErrnoCaption(int err) { return U16(std::to_string(err)); }

// The running launcher's own file name is written beside it as ".new".
std::u16string TargetName(const TransferWorker& w, const File& entry) {
  const std::string exe = !w.params.launcherPath.empty() ? w.params.launcherPath : std::string();
  const size_t slash = exe.find_last_of('/');
  const std::u16string exeName = U16(slash == std::string::npos ? exe : exe.substr(slash + 1));
  if (!exeName.empty() && entry.path == exeName) return entry.path + u".new";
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
    err = EACCES;
    return false;
  }
  if (!w.stage.Create(w.Folder(), ToFsPath(name).string(), Executable(w, entry), err)) return false;
  w.produced = 0;
  w.outputLimit = entry.unpacked >= 0 ? static_cast<uint64_t>(entry.unpacked) : FreeSpaceLimit();
  w.checkSha256 = entry.hasSha256;
  return true;
}

void StartDigestAndDecoder(TransferWorker& w) {
  if (!w.digest.Init()) throw AssertionFailure("DownloaderThread", "MD5 init");
  if (w.checkSha256 && !w.sha256.Init()) throw AssertionFailure("DownloaderThread", "SHA-256 init");
  if (w.decoder.Init() != BZ_OK) throw AssertionFailure("DownloaderThread", "BZ2_bzDecompressInit");
}

bool OpenFirstFile(TransferWorker& w) {
  const File& entry = (*w.workList)[w.current];
  int err = 0;
  if (!CreateTarget(w, entry, TargetName(w, entry), err)) {
    w.Ui().MessageBox((*w.params.StatusTexts)[16], ErrnoCaption(err), MsgIcon::Error);
    return false;
  }
  StartDigestAndDecoder(w);
  w.params.lblStatus->SetTag(-4);
  w.SetVisible(w.params.downloadStatus, true);
  w.SetVisible(w.params.speedStatus, true);
  w.pending.Status((*w.params.StatusTexts)[4] + entry.path).FilePosition(0).FileMax(entry.size).Speed(u"");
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
                          : U16("The file does not fit in the free space of " + std::filesystem::current_path().string() +
                                "; its download was stopped.");
    w.DiscardOutputFile();
    w.decoder.End();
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

// The end of the current file's stream. Returns false when the transfer must fail.
bool FinishFile(TransferWorker& w, const char* last, size_t lastBytes) {
  WorkList& list = *w.workList;
  const File& done = list[w.current];
  if (!Output(w, last, lastBytes)) return false;
  std::array<uint8_t, 16> md{};
  if (!w.digest.Final(md)) throw AssertionFailure("DownloaderThread", "MD5 final");
  Sha256Value sha{};
  if (w.checkSha256 && !w.sha256.Final(sha)) throw AssertionFailure("DownloaderThread", "SHA-256 final");
  w.decoder.End();
  w.digestMatched = md == done.hash && (!w.checkSha256 || sha == done.sha256);
  if (w.digestMatched) {
    // A verified file: it goes in place with its group.
    w.stage.Complete();
    w.completedBytes += w.stage.Written();
    w.completed.push_back(std::move(w.stage));
    w.completedPaths.push_back(done.path);
    if ((w.completed.size() >= kCommitGroupFiles || w.completedBytes >= kCommitGroupBytes) && !w.CommitCompleted())
      return false;
  } else {
    // A wrong file never reaches its target: the old one stays, and the run
    // will not record this entry as done.
    w.DiscardOutputFile();
    w.mismatchedTimestamps.push_back(done.timestamp);
    w.Ui().MessageBox(u"Hashes mismatch!", done.path, MsgIcon::Error);
  }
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
  w.pending.Status((*w.params.StatusTexts)[4] + next.path).FilePosition(0).FileMax(next.size);
  return true;
}

size_t Decode(TransferWorker& w, char* data, size_t n) {
  if (!CheckStatus(w)) return 0;
  if (w.received == 0 && !OpenFirstFile(w)) return 0;
  char buffer[kBufferSize];
  const char* in = data;
  size_t inLeft = n;
  bool bufferFilled = false;
  // Also drain output the decoder still holds after the input is used up.
  while (inLeft > 0 || bufferFilled) {
    const size_t consumedBefore = static_cast<size_t>(in - data);
    size_t produced = 0;
    const int r = w.decoder.Decompress(in, inLeft, buffer, kBufferSize, produced);
    w.lastDecodeResult = r;
    bufferFilled = false;
    if (r == BZ_OK) {
      if (!Output(w, buffer, produced)) return 0;
      bufferFilled = produced == kBufferSize;
      if (produced == 0 && static_cast<size_t>(in - data) == consumedBefore && inLeft > 0) {
        // No progress with input left cannot happen with a sound library;
        // refuse rather than spin.
        w.lastDecodeResult = BZ_SEQUENCE_ERROR;
        w.Ui().MessageBox(ChunkText(data, n), U16("BZ_Error: " + std::to_string(BZ_SEQUENCE_ERROR)), MsgIcon::None);
        return 0;
      }
    } else if (r == BZ_STREAM_END) {
      if (!FinishFile(w, buffer, produced)) return 0;
    } else if (r == BZ_DATA_ERROR_MAGIC) {
      // Not a bzip2 stream where one must start: typically the server's text
      // answer. Keep it for the caller, and keep the file open for a retry.
      w.decoder.End();
      w.missingText.assign(data, n);
      if (w.decoder.Init() != BZ_OK) throw LauncherError("309");
      w.received += consumedBefore;
      return 0;
    } else {
      w.DiscardOutputFile();
      w.decoder.End();
      w.Ui().MessageBox(ChunkText(data, n), U16("BZ_Error: " + std::to_string(r)), MsgIcon::None);
      return 0;
    }
  }
  w.received += n;
  w.pending.TotalPosition(static_cast<int64_t>(w.received))
      .FilePosition(static_cast<int64_t>(w.decoder.TotalIn()))
      .Count(CountText(w.received, w.expectedTotal));
  w.sampleNow = TransferWorker::Now();
  if (w.sampleNow - w.transferStart > w.counterFrequency) {
    const double seconds = static_cast<double>(w.sampleNow - w.transferStart) / static_cast<double>(w.counterFrequency);
    w.pending.Speed(SpeedText(static_cast<double>(w.received - w.receivedAtSample) / seconds));
    w.transferStart = w.sampleNow;
    w.receivedAtSample = w.received;
  }
  w.SyncProgress();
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
  // A reply without a body never reached a sink: check its status here.
  if (r == CURLE_OK && !CheckStatus(w)) r = CURLE_HTTP_RETURNED_ERROR;
  w.activeHandle = nullptr;
  if (w.callbackError) std::rethrow_exception(std::exchange(w.callbackError, nullptr));
  return r;
}
