#include "update/ChunkDownload.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <unordered_set>

#include "chunk/Index.h"
#include "codec/Zstd.h"
#include "platform/ByteFeed.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "update/ChunkPlan.h"
#include "update/DecodeSink.h"
#include "update/DroppedFiles.h"
#include "manifest/Paths.h"
#include "update/ResumeArea.h"

namespace {

constexpr std::u16string_view kUnableToDownload = u"Unable to download...";
// A file is assembled in buffers of this size, at most kAssembleLag of them
// waiting for each digest and for the writer (a disk takes large writes
// past the cache faster than small ones: 1 GiB in 4 MiB writes took 1.5 s
// here, in 1 MiB writes 2.1 s).
constexpr size_t kAssembleBuffer = size_t{4} << 20;
constexpr size_t kAssembleLag = 2;
// A file's digests run beside its assembly from this many bytes on.
constexpr uint64_t kInlineDigests = 8u << 20;

std::u16string SizeText(uint64_t bytes) {
  char text[64];
  if (bytes <= 1000000000u)
    std::snprintf(text, sizeof text, "%.0lf MB", static_cast<double>(bytes) * 0.000001);
  else
    std::snprintf(text, sizeof text, "%.1lf GB", static_cast<double>(bytes) * 0.000000001);
  return U16(text);
}

// Thrown by the stage's writer on its thread; the error is beside it.
struct StageWriteFailed {};

// The whole index, checked against the list's hash.
class IndexSink : public PieceSink {
 public:
  IndexSink(TransferWorker& w, const IndexRef& ref) : w_(w), ref_(ref) {}
  bool Accept(size_t, std::span<const uint8_t> bytes, std::string& why) override {
    Sha256Value actual{};
    if (!Sha256Of(bytes, actual) || actual != ref_.sha256) {
      why = "its SHA-256 is not the one the update list gives";
      return false;
    }
    bytes_.assign(bytes.begin(), bytes.end());
    return true;
  }
  void Received(uint64_t) override {}
  bool StopRequested() override { return w_.StopRequested(); }
  std::vector<uint8_t> bytes_;

 private:
  TransferWorker& w_;
  const IndexRef& ref_;
};

// What the window shows while chunks arrive: bytes fetched of the bytes to
// fetch, what was already here, the speed; refreshed once per frame.
class ChunkProgress {
 public:
  ChunkProgress(TransferWorker& w, const ChunkPlan& plan) : w_(w) { Start(plan); }
  void Start(const ChunkPlan& plan) {
    toFetch_ = plan.fetchBytes;
    reused_ = plan.reusedBytes;
    fetched_ = 0;
    w_.pending.TotalMax(static_cast<int64_t>(std::max<uint64_t>(toFetch_, 1))).TotalPosition(0);
    Show(true);
  }
  void Fetched(uint64_t n) {
    fetched_ += n;
    Show(false);
  }
  void Received(uint64_t n) { received_ += n; }
  void Status(const std::u16string& text, int64_t filePos, int64_t fileMax) {
    w_.pending.Status(text).FilePosition(filePos).FileMax(std::max<int64_t>(fileMax, 1));
    Show(false);
  }
  void Show(bool now) {
    const int64_t t = TransferWorker::Now();
    if (!now && t - lastShown_ < w_.counterFrequency / 60) return;
    const double seconds = static_cast<double>(t - sampleAt_) / static_cast<double>(w_.counterFrequency);
    if (seconds >= 1.0) {
      w_.pending.Speed(SpeedText(static_cast<double>(received_ - sampleBytes_) / seconds));
      sampleAt_ = t;
      sampleBytes_ = received_;
    }
    lastShown_ = t;
    w_.pending.TotalPosition(static_cast<int64_t>(std::min(fetched_, toFetch_)))
        .Count(ChunkCountText(std::min(fetched_, toFetch_), toFetch_, reused_));
    w_.SyncProgress();
  }

 private:
  TransferWorker& w_;
  uint64_t toFetch_ = 0, reused_ = 0;
  uint64_t fetched_ = 0, received_ = 0;
  int64_t lastShown_ = 0;
  int64_t sampleAt_ = TransferWorker::Now();
  uint64_t sampleBytes_ = 0;
};

// Checks each fetched chunk (decoded within its stated size, then against
// its name) and keeps it in the area.
class ChunkSink : public PieceSink {
 public:
  ChunkSink(TransferWorker& w, const Index& index, ResumeArea& area, const std::vector<uint32_t>& chunkOf,
            ChunkProgress& progress)
      : w_(w), index_(index), area_(area), chunkOf_(chunkOf), progress_(progress) {}

  bool Accept(size_t piece, std::span<const uint8_t> bytes, std::string& why) override {
    const ChunkEntry& c = index_.chunks[chunkOf_[piece]];
    out_.resize(c.bytes);
    try {
      zstd_.Decompress(bytes, out_);
    } catch (const ZstdError& e) {
      why = std::string("chunk ") + HexOf(c.id) + ": " + e.what();
      return false;
    }
    Sha256Value actual{};
    if (!Sha256Of(out_, actual) || actual != c.id) {
      why = "chunk " + HexOf(c.id) + " does not match its name";
      return false;
    }
    int err = 0;
    // A chunk that cannot be kept ends the fetch (reported by the caller);
    // nothing may unwind through the transfer library.
    if (!area_.Put(c.id, out_, err)) keepError = area_.Name() + ": " + ErrorText(err);
    progress_.Fetched(bytes.size());
    return true;
  }
  void Received(uint64_t n) override { progress_.Received(n); }
  bool StopRequested() override { return w_.StopRequested() || !keepError.empty(); }

  std::string keepError;

 private:
  TransferWorker& w_;
  const Index& index_;
  ResumeArea& area_;
  const std::vector<uint32_t>& chunkOf_;
  ChunkProgress& progress_;
  ZstdDecompressor zstd_;
  std::vector<uint8_t> out_;
};

// Reads slices of planned chunks, keeping the last file it read open.
class SliceReader {
 public:
  SliceReader(const GameFolder& folder, const ChunkPlan& plan, ResumeArea& area, const Index& index)
      : folder_(folder), plan_(plan), area_(area), index_(index) {}

  // The slice's bytes into out; false with where (the file) and err.
  bool Read(const Slice& s, uint8_t* out, std::string& where, int& err) {
    const PlannedChunk& p = plan_.chunks.at(s.chunk);
    if (p.home != ChunkHome::Local) return area_.ReadAt(index_.chunks[s.chunk].id, out, s.length, s.offset, where, err);
    const uint32_t end = s.offset + s.length;
    for (const ChunkExtent& e : p.extents) {
      const uint32_t from = std::max(e.chunkOffset, s.offset), to = std::min(e.chunkOffset + e.length, end);
      if (from >= to) continue;
      where = plan_.localFiles[e.file];
      if (!Open(where, [&] { return folder_.OpenForReading(where, err); })) return false;
      if (!Exact(FileReadAt(fd_, out + (from - s.offset), to - from, e.fileOffset + (from - e.chunkOffset), err), to - from,
                 err))
        return false;
    }
    return true;
  }

 private:
  template <class OpenFn>
  bool Open(const std::string& what, OpenFn open) {
    if (what == openName_ && fd_.Valid()) return true;
    fd_ = open();
    openName_ = what;
    return fd_.Valid();
  }
  static bool Exact(int64_t got, uint32_t want, int& err) {
    if (got == static_cast<int64_t>(want)) return true;
    if (got >= 0) err = 0;
    return false;
  }

  const GameFolder& folder_;
  const ChunkPlan& plan_;
  ResumeArea& area_;
  const Index& index_;
  UniqueFd fd_;
  std::string openName_;
};

class ChunkRunner {
 public:
  ChunkRunner(TransferWorker& w, WorkList& list, const Index& index, ResumeArea& area, ChunkPlan plan,
              std::span<const std::string> seeds, const FetchPolicy& policy)
      : w_(w), list_(&list), index_(index), area_(area), plan_(std::move(plan)), seeds_(seeds), policy_(policy),
        progress_(w, plan_) {
    FindEntries();
    for (const PackEntry& p : index.packs) objects_.push_back("store/packs/" + HexOf(p.name) + ".pack");
  }

  ChunkRun Run() {
    size_t start = 0;
    for (size_t g = 0; g < plan_.groupEnd.size(); ++g) {
      if (!Fetch(g, start)) return ChunkRun::Failed;
      if (int err = 0; !area_.Seal(err)) return Fail(U16("The downloaded data cannot be kept in " + area_.Name() + ": " + ErrorText(err)));
      for (size_t t = start; t < plan_.groupEnd[g]; ++t)
        if (!Assemble(t)) return rebuildFrom_ != SIZE_MAX && Replan() ? Run() : ChunkRun::Failed;
      if (!w_.CommitCompleted()) return Fail(u"");
      // The area gives back what no later file needs.
      for (const auto& [c, p] : plan_.chunks)
        if (p.lastGroup == g && p.home != ChunkHome::Local) area_.Remove(index_.chunks[c].id);
      start = plan_.groupEnd[g];
    }
    area_.RemoveAll();
    progress_.Show(true);
    return ChunkRun::Done;
  }

 private:
  void FindEntries() {
    entries_.clear();
    for (size_t k = 0; k < list_->size() && !(*list_)[k].path.empty(); ++k)
      if ((*list_)[k].size != 0) entries_.push_back(k);
  }

  // An old copy was not what the installed index says (changed since, or
  // damaged): what is built is committed, and the files from the one that
  // failed on are planned again from real cuts of their old copies.
  bool Replan() {
    const size_t from = rebuildFrom_;
    rebuildFrom_ = SIZE_MAX;
    if (!w_.CommitCompleted()) return (Fail(u""), false);
    rest_ = *list_;
    for (size_t k = 0; k < from; ++k)
      if (!rest_[k].path.empty()) rest_[k].size = 0;
    list_ = &rest_;
    std::string problem;
    if (!MakeChunkPlan(index_, rest_, w_.Folder(), area_, seeds_, nullptr, plan_, problem))
      return (Fail(U16(problem)), false);
    FindEntries();
    progress_.Start(plan_);
    return true;
  }

  ChunkRun Fail(const std::u16string& text) {
    w_.DiscardOutputFile();
    w_.params.lblStatus->SetTag(3);
    if (!text.empty()) w_.Ui().MessageBox(text, std::u16string(kUnableToDownload), MsgIcon::Error);
    w_.ShowStatus(3);
    return ChunkRun::Failed;
  }

  bool Fetch(size_t g, size_t start) {
    const std::vector<uint32_t>& chunks = plan_.groupFetch[g];
    if (chunks.empty()) return true;
    std::vector<FetchPiece> pieces;
    pieces.reserve(chunks.size());
    for (uint32_t c : chunks) {
      const ChunkEntry& e = index_.chunks[c];
      pieces.push_back({e.pack, e.offset, e.packedBytes});
    }
    const File& first = (*list_)[entries_[start]];
    progress_.Status((*w_.params.StatusTexts)[4] + first.path, 0, 1);
    ChunkSink sink(w_, index_, area_, chunks, progress_);
    const FetchOutcome out = FetchPieces(policy_, objects_, pieces, sink);
    if (!sink.keepError.empty()) {
      Fail(U16("The downloaded data cannot be kept in " + sink.keepError));
      return false;
    }
    if (out.kind == FetchOutcome::Kind::Stopped) {
      Fail(u"");
      return false;
    }
    if (out.kind == FetchOutcome::Kind::Failed) {
      // The failure names the first file that needed the chunk.
      const uint32_t chunk = chunks[out.piece];
      std::u16string path = first.path;
      for (size_t t = start; t < plan_.groupEnd[g]; ++t) {
        const auto slices = index_.SlicesOf(index_.files[plan_.targets[t]]);
        if (std::any_of(slices.begin(), slices.end(), [&](const Slice& s) { return s.chunk == chunk; })) {
          path = (*list_)[entries_[t]].path;
          break;
        }
      }
      Fail(path + u"\n" + U16(out.reason + " (" + out.url + ")"));
      return false;
    }
    return true;
  }

  bool Assemble(size_t t) {
    const File& entry = (*list_)[entries_[t]];
    const FileEntry& f = index_.files[plan_.targets[t]];
    progress_.Status((*w_.params.StatusTexts)[5] + entry.path, 0, static_cast<int64_t>(f.size));
    int err = 0;
    if (!StageEntry(w_, entry, err)) {
      w_.Ui().MessageBox(entry.path, U16(std::to_string(err)), MsgIcon::None);
      Fail(u"");
      return false;
    }
    if (!w_.digest.Init() || (w_.checkSha256 && !w_.sha256.Init()))
      throw AssertionFailure("DownloaderThread", "digest init");
    // The digests run on threads of their own beside the reading and the
    // writing: for a large file they are most of its assembly.
    enum class Fill { Done, ReadFailed, WriteFailed };
    Fill fill = Fill::Done;
    std::string where;
    uint64_t done = 0;
    bool described = false;  // some of it comes from where the installed index says
    {
      // MD5 and SHA-256 each on a thread once the file proves large (MD5
      // alone takes longer than the reading and the writing together).
      ByteFeed md5(
          [this](const char* p, size_t n) {
            if (!w_.digest.Update(p, n)) throw AssertionFailure("DownloaderThread", "digest update");
          },
          kAssembleLag, kInlineDigests);
      std::optional<ByteFeed> sha256;
      if (w_.checkSha256)
        sha256.emplace(
            [this](const char* p, size_t n) {
              if (!w_.sha256.Update(p, n)) throw AssertionFailure("DownloaderThread", "digest update");
            },
            kAssembleLag, kInlineDigests);
      auto finishDigests = [&] {
        md5.Finish();  // rethrows what a digest threw
        if (sha256) sha256->Finish();
      };
      // The stage is written on a thread too: a large one goes to the disk
      // past the cache, and the reading goes on while a write waits for it.
      int writeErr = 0;
      ByteFeed writer(
          [&](const char* p, size_t n) {
            if (w_.stage.Write(p, n, writeErr) != n) throw StageWriteFailed{};
          },
          kAssembleLag, kInlineDigests);
      auto finishWriting = [&] {
        try {
          writer.Finish();
          return true;
        } catch (const StageWriteFailed&) {
          err = writeErr;
          return false;
        }
      };
      SliceReader reader(w_.Folder(), plan_, area_, index_);
      std::shared_ptr<FeedBuffer> buffer = buffers_.Get();
      // Hands the filled buffer to the digests and to the stage's writer.
      auto pass = [&] {
        if (buffer->size == 0) return true;
        if (!md5.Push(buffer) || (sha256 && !sha256->Push(buffer))) finishDigests();
        if (!writer.Push(buffer)) return finishWriting();
        buffer = buffers_.Get();
        return true;
      };
      for (const Slice& slice : index_.SlicesOf(f)) {
        described |= plan_.chunks.at(slice.chunk).described;
        for (uint32_t at = 0; at < slice.length && fill == Fill::Done;) {
          if (buffer->size == buffer->capacity && !pass()) {
            fill = Fill::WriteFailed;
            break;
          }
          const auto n = static_cast<uint32_t>(std::min<size_t>(slice.length - at, buffer->capacity - buffer->size));
          const Slice part{slice.chunk, slice.offset + at, n};
          if (!reader.Read(part, reinterpret_cast<uint8_t*>(buffer->bytes.get()) + buffer->size, where, err)) {
            fill = Fill::ReadFailed;
            break;
          }
          buffer->size += n;
          at += n;
          done += n;
        }
        if (fill != Fill::Done) break;
      }
      if (fill == Fill::Done && !(pass() && finishWriting())) fill = Fill::WriteFailed;
      if (fill == Fill::Done) finishDigests();
    }
    if (fill == Fill::ReadFailed && described) return Rebuild(t);
    if (fill == Fill::ReadFailed) {
      // The old file stays; the next run fetches what could not be read.
      w_.DiscardOutputFile();
      w_.mismatchedTimestamps.push_back(entry.timestamp);
      w_.Ui().MessageBox(entry.path + u"\n" + U16("Cannot read " + where + (err ? ": " + ErrorText(err) : ": it is shorter than planned")),
                         std::u16string(kUnableToDownload), MsgIcon::Error);
      return true;
    }
    if (fill == Fill::WriteFailed) {
      w_.Ui().MessageBox(entry.path + u"\n" + U16(ErrorText(err)), U16(std::to_string(err)), MsgIcon::Error);
      Fail(u"");
      return false;
    }
    Md5Value md{};
    Sha256Value sha{};
    if (!w_.digest.Final(md) || (w_.checkSha256 && !w_.sha256.Final(sha)))
      throw AssertionFailure("DownloaderThread", "digest final");
    w_.digestMatched = done == f.size && md == entry.hash && (!w_.checkSha256 || sha == entry.sha256);
    if (!w_.digestMatched && described) return Rebuild(t);
    return SettleStage(w_, entry) || (Fail(u""), false);
  }

  bool Rebuild(size_t t) {
    w_.DiscardOutputFile();
    rebuildFrom_ = entries_[t];
    return false;
  }

  TransferWorker& w_;
  WorkList* list_;
  WorkList rest_;  // the list planned again, its files already done left out
  const Index& index_;
  ResumeArea& area_;
  ChunkPlan plan_;
  std::span<const std::string> seeds_;
  size_t rebuildFrom_ = SIZE_MAX;  // the list entry a wrong description stopped at
  // One policy for the whole run: an address given up stays given up.
  const FetchPolicy& policy_;
  ChunkProgress progress_;
  std::vector<size_t> entries_;
  std::vector<std::string> objects_;
  FeedBufferPool buffers_{kAssembleBuffer};
};

// Files the list installed last named and this one does not: the content
// of a file moved or renamed away is still here under its old name.
std::vector<std::string> DroppedSeeds(TransferWorker& w, const Index& index) {
  ManifestSet previous;
  std::vector<uint8_t> bytes;
  if (!ReadInstalledList(InstalledListPath(w.params.launcherFolder, w.params.gameExe), previous, bytes, w.Ui()))
    return {};
  std::unordered_set<std::string_view> named;
  for (const FileEntry& f : index.files) named.insert(f.path);
  std::vector<std::string> seeds;
  for (const File& e : previous) {
    if (!IsSafeManifestPath(e.path) || named.contains(Utf16ToUtf8(e.path))) continue;
    std::string path = GenericPathToUtf8(ToFsPath(e.path));
    if (w.Folder().IsRegularFile(path)) seeds.push_back(std::move(path));
  }
  return seeds;
}

}  // namespace

FetchPolicy FetchPolicyFor(TransferWorker& w) {
  const DownloadSettings& s = w.params;
  FetchPolicy p;
  p.baseUrls = {Utf16ToUtf8(s.baseUrl)};
  p.baseUrls.insert(p.baseUrls.end(), s.mirrors.begin(), s.mirrors.end());
  p.firstAddress = std::random_device{}() % p.baseUrls.size();
  p.maxBytesPerSecond = s.maxBytesPerSecond;
  p.connectTimeout = s.connectTimeout;
  p.lowSpeedLimit = s.lowSpeedLimit;
  p.lowSpeedTime = s.lowSpeedTime;
  p.noPeerCheck = s.noPeerCheck != 0;
  p.noHostCheck = s.noHostCheck != 0;
  p.caBlob = w.CaBlob();  // the operator's CA certificates, as every other transfer of the run
  return p;
}

std::u16string ChunkCountText(uint64_t fetched, uint64_t toFetch, uint64_t reused) {
  std::u16string text = CountText(fetched, static_cast<int64_t>(toFetch));
  if (toFetch == 0) text = SizeText(0) + u" of " + SizeText(0) + u" (100%)";
  if (reused > 0) text += u", " + SizeText(reused) + u" already here";
  return text;
}

void SayStoreNotUsed(TransferWorker& w, const std::string& why) {
  w.Ui().Notice(U16("The chunk store is not used (" + why + "): whole files are fetched instead"));
}

ChunkRun ChunkedDownload(TransferWorker& w, WorkList& list, const IndexRef& ref, const Index* installed) {
  // The index: fetched whole and taken only when it is the one the list
  // names (a signed list covers that name); else the list is served the
  // way it always was. The player loses nothing by that but speed, so only
  // a console run says why: a store that was not uploaded whole, or one a
  // cache keeps stale, is the operator's to mend.
  const auto notUsable = [&w](const std::string& why) {
    SayStoreNotUsed(w, why);
    return ChunkRun::NotUsable;
  };
  w.ShowStatus(1);
  const FetchPolicy policy = FetchPolicyFor(w);
  IndexSink indexSink(w, ref);
  {
    const std::string objects[] = {ref.path};
    const FetchPiece piece[] = {{0, 0, static_cast<uint32_t>(ref.size)}};
    const FetchOutcome out = FetchPieces(policy, objects, piece, indexSink);
    if (out.kind == FetchOutcome::Kind::Stopped) return ChunkRun::NotUsable;
    if (out.kind != FetchOutcome::Kind::Done)
      return notUsable("its index " + (out.url.empty() ? ref.path : out.url) + " could not be fetched: " + out.reason);
  }
  Index index;
  try {
    index = ReadIndex(indexSink.bytes_, Utf16ToUtf8(w.params.baseUrl) + ref.path);
  } catch (const IndexError& e) {
    return notUsable(e.what());
  }
  // Kept beside the installed list once this list is installed whole.
  w.chunkIndexBytes = std::move(indexSink.bytes_);
  ResumeArea area(w.Folder());
  int err = 0;
  if (!area.Open(err)) return notUsable("the chunk area " + area.Name() + " cannot be opened: " + ErrorText(err));
  ChunkPlan plan;
  std::string problem;
  const std::vector<std::string> seeds = DroppedSeeds(w, index);
  if (!MakeChunkPlan(index, list, w.Folder(), area, seeds, installed, plan, problem)) return notUsable(problem);
  return ChunkRunner(w, list, index, area, std::move(plan), seeds, policy).Run();
}
