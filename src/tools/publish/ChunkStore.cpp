/*
 * Stores the files of a publish as deduplicated, compressed chunks in pack files, plus an index
 * telling which slices of which chunks make up each file. Large files are cut each on its own;
 * small ones are joined into one stream in list order. The calling side cuts content and pushes
 * chunks into a bounded queue; worker threads hash them, look them up in a shared table, and
 * compress and append only the new ones. Finish must come last: it cuts or reuses what was not
 * fed, joins the workers, seals the last pack, and only then writes the index.
 */
#include "ChunkStore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "FileOps.h"
#include "StoreRecord.h"
#include "chunk/Index.h"
#include "chunk/Limits.h"
#include "codec/Zstd.h"
#include "platform/Digest.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// Marks what is not known yet or not there: a record without a pack, a sequence number without a
// record, a pack that is gone.
constexpr uint32_t kNone = UINT32_MAX;

struct IdHash {
  size_t operator()(const Sha256Bytes& id) const {
    size_t h;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};

struct PackSlot {
  Sha256Bytes name{};  // set when the pack is sealed
  uint64_t size = 0;
};

struct Record {
  Sha256Bytes id{};
  uint32_t pack = kNone;  // a PackSlot
  uint64_t offset = 0;
  uint32_t packedBytes = 0, bytes = 0;
};

// Every chunk this run knows: those of recent publishes whose packs are
// still there, and those it makes. Shared by the compressing threads.
class ChunkTable {
 public:
  // The record for id, and whether the caller met it first (and so must
  // compress it).
  std::pair<uint32_t, bool> Claim(const Sha256Bytes& id, uint32_t bytes) {
    std::lock_guard guard(lock_);
    // The new record's number is the current record count, so map and deque must grow together
    // under one lock. One caller per new id gets fresh == true; later ones get the number at once,
    // though the chunk may not be compressed yet.
    const auto [at, fresh] = byId_.emplace(id, static_cast<uint32_t>(records_.size()));
    if (fresh) records_.push_back(Record{id, kNone, 0, 0, bytes});
    return {at->second, fresh};
  }
  void AddKnown(const ChunkEntry& c, uint32_t slot) {
    std::lock_guard guard(lock_);
    if (byId_.emplace(c.id, static_cast<uint32_t>(records_.size())).second)
      records_.push_back(Record{c.id, slot, c.offset, c.packedBytes, c.bytes});
  }
  std::optional<uint32_t> Find(const Sha256Bytes& id) {
    std::lock_guard guard(lock_);
    const auto at = byId_.find(id);
    if (at == byId_.end()) return std::nullopt;
    return at->second;
  }
  void Place(uint32_t n, uint32_t slot, uint64_t offset, uint32_t packedBytes) {
    std::lock_guard guard(lock_);
    records_[n].pack = slot;
    records_[n].offset = offset;
    records_[n].packedBytes = packedBytes;
  }
  // Only once the threads have ended.
  const Record& At(uint32_t n) const { return records_[n]; }

 private:
  std::mutex lock_;
  std::unordered_map<Sha256Bytes, uint32_t, IdHash> byId_;
  std::deque<Record> records_;
};

// Appends frames to the open pack; seals it (flushed, named by its hash,
// renamed into place) once it reaches the target size.
class PackWriter {
 public:
  // slots may already hold the packs of earlier publishes; new ones are appended to it, so a slot
  // number works the same for old and new packs.
  PackWriter(fs::path folder, uint64_t target, std::vector<PackSlot>& slots)
      : folder_(std::move(folder)), target_(target), slots_(slots) {}
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  // Where the frame went: its pack slot and offset.
  std::pair<uint32_t, uint64_t> Append(std::span<const uint8_t> frame) {
    std::lock_guard guard(lock_);
    if (!file_.Active()) Open();
    const uint64_t offset = size_;
    WriteAll(file_.Fd(), frame.data(), frame.size(), file_.TemporaryPath());
    if (!digest_.Update(frame.data(), frame.size())) throw PublishError("SHA-256 failed");
    size_ += frame.size();
    const uint32_t slot = slot_;
    // Checked after the write, so a frame is never split and a pack may pass its target. With a
    // target of 100, a pack at 90 takes a 20-byte frame at offset 90 and is sealed at 110.
    if (size_ >= target_) Seal();
    return {slot, offset};
  }
  // The last pack is often still open below its target; without this call its slot would keep the
  // zero name and size it was created with.
  void Finish() {
    std::lock_guard guard(lock_);
    if (file_.Active()) Seal();
  }
  size_t Sealed() const { return sealed_; }
  uint64_t SealedBytes() const { return sealedBytes_; }

 private:
  void Open() {
    CreateBeside(file_, folder_ / ("new-" + std::to_string(sealed_) + ".pack"));
    if (!digest_.Init()) throw PublishError("SHA-256 failed");
    size_ = 0;
    slot_ = static_cast<uint32_t>(slots_.size());
    slots_.push_back({});
  }
  void Seal() {
    Sha256Bytes name;
    if (!digest_.Final(name)) throw PublishError("SHA-256 failed");
    int err = 0;
    if (!file_.Finish(err)) ThrowErrno("write", file_.TemporaryPath(), err);
    const fs::path final = folder_ / (HexOf(name) + ".pack");
    std::error_code ec;
    // The same name is the same bytes: an existing pack is never rewritten.
    if (fs::exists(final, ec)) file_.Discard();
    else if (!file_.CommitAs(final, err)) ThrowErrno("replace", final, err);
    // Append hands out the slot number before this line has filled the slot, so name and size may
    // be read only once the pack is sealed.
    slots_[slot_] = {name, size_};
    ++sealed_;
    sealedBytes_ += size_;
  }

  std::mutex lock_;
  fs::path folder_;
  uint64_t target_;
  std::vector<PackSlot>& slots_;
  DurableFile file_;
  Sha256Digest digest_;
  uint64_t size_ = 0;
  uint32_t slot_ = kNone;
  size_t sealed_ = 0;
  uint64_t sealedBytes_ = 0;
};

struct Piece {
  uint64_t seq = 0;
  std::vector<uint8_t> bytes;
};

// Chunks on their way from the reading thread to the compressing ones;
// bounded, so that memory stays a few chunks per thread.
class PieceQueue {
 public:
  explicit PieceQueue(size_t limit) : limit_(limit) {}
  bool Push(Piece&& p) {
    std::unique_lock guard(lock_);
    notFull_.wait(guard, [&] { return stopped_ || pieces_.size() < limit_; });
    if (stopped_) return false;
    pieces_.push_back(std::move(p));
    notEmpty_.notify_one();
    return true;
  }
  bool Pop(Piece& p) {
    std::unique_lock guard(lock_);
    // After Close the remaining pieces are still handed out, and false comes only when the queue
    // is empty; after Stop it comes at once and the rest is dropped.
    notEmpty_.wait(guard, [&] { return stopped_ || closed_ || !pieces_.empty(); });
    if (stopped_ || pieces_.empty()) return false;
    p = std::move(pieces_.front());
    pieces_.pop_front();
    notFull_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  void Stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<Piece> pieces_;
  size_t limit_;
  bool closed_ = false, stopped_ = false;
};

// What is cut as one stream: one large file, or the run of small files.
struct Unit {
  std::vector<uint64_t> seqs;     // of its chunks, in order
  std::vector<uint32_t> lengths;  // of its chunks, in order
  uint64_t bytes = 0;
  // Set once the whole content went through the chunker. A feed given up halfway leaves it false,
  // and Finish then reuses the file's old chunks or cuts it from disk.
  bool done = false;
};

// Chunks of the recent publishes' indexes whose packs are still in place.
// Returns the previous files.xml's index, for its files' chunks.
std::optional<Index> LoadKnownChunks(const fs::path& root, const std::string& previousIndexHex, ChunkTable& table,
                                     std::vector<PackSlot>& slots) {
  std::vector<std::string> names;
  try {
    names = ReadRecord(root);
  } catch (const PublishError& e) {
    std::fprintf(stderr, "publish: %s; starting the chunk store's reuse afresh\n", e.what());
  }
  if (!previousIndexHex.empty()) names.push_back(previousIndexHex);
  std::map<Sha256Bytes, uint32_t> slotOf;
  std::optional<Index> previous;
  // The previous index was appended last, so walking backwards loads it first, and its entries win
  // in AddKnown over the same chunks in other indexes.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    std::optional<Index> index;
    try {
      index = LoadIndex(root, *name);
    } catch (const PublishError& e) {
      std::fprintf(stderr, "publish: not reusing chunks from %s\n", e.what());
    }
    if (!index) continue;
    // Maps this index's pack numbers to the shared slots, as several indexes can name the same
    // pack. If one index has packs X, Y and the next Y, Z, the slots are X=0, Y=1, Z=2, and the
    // second index maps to {1, 2}.
    std::vector<uint32_t> slotOfPack(index->packs.size(), kNone);
    for (size_t i = 0; i < index->packs.size(); ++i) {
      const PackEntry& p = index->packs[i];
      if (const auto at = slotOf.find(p.name); at != slotOf.end()) {
        slotOfPack[i] = at->second;
        continue;
      }
      std::error_code ec;
      if (fs::file_size(PackFile(root, p.name), ec) != p.size || ec) continue;  // pruned or damaged
      slotOfPack[i] = slotOf[p.name] = static_cast<uint32_t>(slots.size());
      slots.push_back({p.name, p.size});
    }
    for (const ChunkEntry& c : index->chunks)
      if (slotOfPack[c.pack] != kNone) table.AddKnown(c, slotOfPack[c.pack]);
    if (*name == previousIndexHex && !previous) previous = std::move(index);
  }
  return previous;
}

// The previous index's chunks for an unchanged file cut on its own, when
// every one of them is still in place; otherwise nullopt.
std::optional<std::vector<uint32_t>> ReusedChunks(const Index& previous, const std::map<std::string_view, size_t>& byPath,
                                                  const StoreFile& f, ChunkTable& table) {
  const auto at = byPath.find(f.manifestPath);
  if (at == byPath.end()) return std::nullopt;
  const FileEntry& old = previous.files[at->second];
  // A file from the small files' stream does not qualify, since its slices may begin or end inside
  // a chunk shared with its neighbours. Only path and size are compared here; Finish also requires
  // the unchanged flag before using the result.
  if (!(old.flags & kFileCutAlone) || old.size != f.bytes) return std::nullopt;
  std::vector<uint32_t> records;
  for (const Slice& s : previous.SlicesOf(old)) {
    const auto n = table.Find(previous.chunks[s.chunk].id);
    if (!n) return std::nullopt;
    records.push_back(*n);
  }
  return records;
}

}  // namespace

ChunkParams ChunkParamsFor(uint64_t totalBytes) {
  ChunkParams p = kDefaultChunkParams;
  // Doubles all three sizes until the expected chunk count, total / avg, is at most half of
  // kMaxChunks, which leaves room for chunks below the average. Three rounds make each size 8
  // times larger. It stops earlier if the next max would pass kMaxChunkBytes.
  while (totalBytes / p.avg > kMaxChunks / 2 && p.max * 2 <= kMaxChunkBytes) {
    p.min *= 2;
    p.avg *= 2;
    p.max *= 2;
  }
  return p;
}

struct ChunkStoreWriter::Impl {
  Impl(const fs::path& rootFolder, std::vector<StoreFile> scanned, const std::string& previousIndexHex,
       const StoreSettings& storeSettings)
      : root(rootFolder),
        files(std::move(scanned)),
        settings(storeSettings),
        packs(PacksFolder(root), settings.packTargetBytes, slots),
        queue(4 * size_t{std::max(1u, settings.jobs)}),
        alone(files.size()),
        fedBytes(files.size(), 0),
        smallChunker(settings.params, [this](uint64_t, std::span<const uint8_t> chunk) { Push(small, chunk); }) {
    if (std::string why = ChunkParamsProblem(settings.params); !why.empty()) throw PublishError("chunk sizes: " + why);
    previous = LoadKnownChunks(root, previousIndexHex, table, slots);
    // Cut points depend on the chunk sizes, so whole files are reused only under equal parameters;
    // single chunks can still match by hash through the table.
    if (previous && previous->params == settings.params)
      for (size_t i = 0; i < previous->files.size(); ++i) previousByPath.emplace(previous->files[i].path, i);
    for (size_t i = 0; i < files.size(); ++i)
      if (!CutAlone(i)) smallOrder.push_back(i);
    for (unsigned i = 0; i < std::max(1u, settings.jobs); ++i) threads.emplace_back([this] { Compress(); });
  }
  ~Impl() {
    // Needed when Finish was not reached: the threads would otherwise wait in Pop for more pieces
    // and the join would not return.
    queue.Stop();
    threads.clear();  // joins
  }

  bool CutAlone(size_t i) const { return files[i].bytes >= settings.smallFileBytes; }

  [[noreturn]] void ThrowStoreError() {
    std::exception_ptr e;
    {
      std::lock_guard guard(resultLock);
      e = error;
    }
    if (e) std::rethrow_exception(e);
    throw PublishError("the chunk store stopped");
  }
  void Fail(std::exception_ptr e) {
    std::lock_guard guard(resultLock);
    // The first error is kept, as later ones may only follow from the stop. It is set before Stop,
    // so that a Push woken by Stop finds it in ThrowStoreError.
    if (!error) error = e;
    queue.Stop();
  }

  // The next chunk of unit, on its way to the compressing threads.
  void Push(Unit& unit, std::span<const uint8_t> chunk) {
    uint64_t seq;
    {
      std::lock_guard guard(resultLock);
      // Sequence numbers run across all units; the entry is reserved now and filled in by
      // whichever thread hashes the chunk.
      seq = recordOfSeq.size();
      recordOfSeq.push_back(kNone);
    }
    unit.seqs.push_back(seq);
    unit.lengths.push_back(static_cast<uint32_t>(chunk.size()));
    unit.bytes += chunk.size();
    if (!queue.Push(Piece{seq, std::vector<uint8_t>(chunk.begin(), chunk.end())})) ThrowStoreError();
  }

  // A compressing thread: hashes each chunk and compresses the ones no
  // earlier publish made.
  void Compress() {
    try {
      ZstdCompressor zstd(settings.zstdLevel);
      std::vector<uint8_t> frame;
      Piece piece;
      while (queue.Pop(piece)) {
        const Sha256Bytes id = Sha256Of(piece.bytes);
        // Claim comes before compression: of two threads holding the same content, only the one
        // told fresh compresses it, while the other just notes the record number. Place fills in
        // the location later.
        const auto [n, fresh] = table.Claim(id, static_cast<uint32_t>(piece.bytes.size()));
        {
          std::lock_guard guard(resultLock);
          recordOfSeq[piece.seq] = n;
        }
        if (!fresh) continue;
        frame.clear();
        zstd.Compress(piece.bytes, frame);
        const auto [slot, offset] = packs.Append(frame);
        table.Place(n, slot, offset, static_cast<uint32_t>(frame.size()));
        ++made;
        madeContent += piece.bytes.size();
      }
    } catch (const ZstdError& e) {
      Fail(std::make_exception_ptr(PublishError(std::string("chunk store: ") + e.what())));
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  std::optional<std::vector<uint32_t>> Reused(const StoreFile& f) {
    if (previousByPath.empty()) return std::nullopt;
    return ReusedChunks(*previous, previousByPath, f, table);
  }

  // Cuts one file fed in order into its unit's chunks.
  class AloneFeed : public ChunkStoreWriter::Feed {
   public:
    AloneFeed(Impl& impl, Unit& unit)
        : unit_(unit), chunker_(impl.settings.params, [&impl, &unit](uint64_t, std::span<const uint8_t> chunk) {
            impl.Push(unit, chunk);
          }) {
      // Starts the unit over, so that a second feed of the same file does not add to the chunks of
      // an abandoned one.
      unit_ = Unit{};
    }
    void Add(const char* data, size_t size) override {
      chunker_.Feed(std::span(reinterpret_cast<const uint8_t*>(data), size));
    }
    void Done() override {
      chunker_.Finish();
      unit_.done = true;
    }

   private:
    Unit& unit_;
    StreamChunker chunker_;
  };

  // A file cut on its own that publish read without feeding it, cut now.
  void CutFromDisk(size_t i, const StoreFile& f);

  fs::path root;
  std::vector<StoreFile> files;  // as scanned
  StoreSettings settings;
  ChunkTable table;
  std::vector<PackSlot> slots;
  std::optional<Index> previous;
  // The keys are views of the paths held in previous, so previous must not change while this map
  // is in use.
  std::map<std::string_view, size_t> previousByPath;
  PackWriter packs;
  PieceQueue queue;
  std::mutex resultLock;
  std::vector<uint32_t> recordOfSeq;
  std::exception_ptr error;
  std::atomic<size_t> made{0};
  std::atomic<uint64_t> madeContent{0};
  std::vector<Unit> alone;         // by file, for those cut on their own
  std::vector<uint64_t> fedBytes;  // by file, for the small ones
  // The small files' stream: content that came before its turn waits.
  std::mutex smallLock;
  std::vector<size_t> smallOrder;
  size_t nextSmall = 0;
  std::map<size_t, std::vector<char>> waiting;
  Unit small;
  StreamChunker smallChunker;
  // Declared last and so destroyed first: the threads are joined before the members they use go
  // away.
  std::vector<std::jthread> threads;
};

void ChunkStoreWriter::Impl::CutFromDisk(size_t i, const StoreFile& f) {
  AloneFeed feed(*this, alone[i]);
  UniqueFd fd = OpenForReading(f.source);
  Sha256Digest whole;
  if (!whole.Init()) throw PublishError("SHA-256 failed");
  std::vector<char> buffer(1u << 20);
  while (size_t n = ReadSome(fd, buffer.data(), buffer.size(), f.source)) {
    if (!whole.Update(buffer.data(), n)) throw PublishError("SHA-256 failed");
    feed.Add(buffer.data(), n);
  }
  feed.Done();
  std::array<uint8_t, 32> sha;
  if (!whole.Final(sha)) throw PublishError("SHA-256 failed");
  // The hash is taken again because this is a separate read: a file altered since f.sha256 was
  // computed would otherwise be stored with content that does not match it.
  if (alone[i].bytes != f.bytes || sha != f.sha256)
    throw PublishError(f.source.string() + " changed while publish read it; publish again");
}

ChunkStoreWriter::ChunkStoreWriter(const fs::path& root, std::vector<StoreFile> files, const std::string& previousIndexHex,
                                   const StoreSettings& settings)
    : impl_(std::make_unique<Impl>(root, std::move(files), previousIndexHex, settings)) {}

ChunkStoreWriter::~ChunkStoreWriter() = default;

bool ChunkStoreWriter::CutAlone(size_t file) const { return impl_->CutAlone(file); }

// False for a small file, which goes through AddSmall, and for one whose old chunks can be reused.
// If such a file is not flagged unchanged in the end, Finish cuts it from disk.
bool ChunkStoreWriter::WantsWhileHashing(size_t file) const {
  return impl_->CutAlone(file) && !impl_->Reused(impl_->files[file]);
}

std::unique_ptr<ChunkStoreWriter::Feed> ChunkStoreWriter::FeedAlone(size_t file) {
  return std::make_unique<Impl::AloneFeed>(*impl_, impl_->alone[file]);
}

// Content may arrive in any order but is cut in smallOrder, so that thread timing does not move
// the cut points. With smallOrder 0, 2, 5 and file 2 arriving first, nothing is fed; file 0 then
// releases both 0 and 2, and the loop stops until 5 arrives.
void ChunkStoreWriter::AddSmall(size_t file, std::vector<char> content) {
  Impl& m = *impl_;
  std::lock_guard guard(m.smallLock);
  m.waiting.emplace(file, std::move(content));
  while (m.nextSmall < m.smallOrder.size()) {
    const auto at = m.waiting.find(m.smallOrder[m.nextSmall]);
    if (at == m.waiting.end()) break;
    m.smallChunker.Feed(std::span(reinterpret_cast<const uint8_t*>(at->second.data()), at->second.size()));
    m.fedBytes[at->first] = at->second.size();
    m.waiting.erase(at);
    ++m.nextSmall;
  }
}

StoreResult ChunkStoreWriter::Finish(const std::vector<StoreFile>& files) {
  Impl& m = *impl_;
  if (files.size() != m.files.size()) throw std::logic_error("the chunk store was given other files");
  // What each file is made of: records of the table, per chunk.
  std::vector<std::vector<uint32_t>> reused(files.size());
  std::vector<bool> isReused(files.size(), false);
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      const StoreFile& f = files[i];
      if (!m.CutAlone(i)) {
        // The bytes fed must equal the size given now, or the slices built below would not add up
        // to the file.
        if (m.fedBytes[i] != f.bytes) throw PublishError(f.source.string() + " changed while publish read it; publish again");
        continue;
      }
      if (m.alone[i].done) {
        if (m.alone[i].bytes != f.bytes) throw PublishError(f.source.string() + " changed while publish read it; publish again");
        continue;
      }
      if (f.unchanged) {
        if (auto r = m.Reused(f)) {
          reused[i] = std::move(*r);
          isReused[i] = true;
          continue;
        }
      }
      m.CutFromDisk(i, f);
    }
    if (m.nextSmall != m.smallOrder.size()) throw std::logic_error("a small file never reached the chunk store");
    m.smallChunker.Finish();
    m.queue.Close();
  } catch (...) {
    // Not rethrown here, because the threads must be joined first. Fail keeps a worker's earlier
    // error, if there is one, and stops the queue so that the threads end.
    m.Fail(std::current_exception());
  }
  m.threads.clear();  // joins
  if (m.error) std::rethrow_exception(m.error);
  // With the threads joined nothing appends any more, and sealing gives the last pack the name and
  // size that the index copies below.
  m.packs.Finish();
  ChunkTable& table = m.table;
  const std::vector<PackSlot>& slots = m.slots;
  const std::vector<uint32_t>& recordOfSeq = m.recordOfSeq;

  // The index: the packs and chunks these files use, chunks in pack order.
  std::vector<uint32_t> usedRecords;
  for (const auto& r : reused) usedRecords.insert(usedRecords.end(), r.begin(), r.end());
  for (size_t i = 0; i < files.size(); ++i)
    if (m.CutAlone(i) && !isReused[i])
      for (uint64_t seq : m.alone[i].seqs) usedRecords.push_back(recordOfSeq[seq]);
  for (uint64_t seq : m.small.seqs) usedRecords.push_back(recordOfSeq[seq]);
  std::sort(usedRecords.begin(), usedRecords.end());
  usedRecords.erase(std::unique(usedRecords.begin(), usedRecords.end()), usedRecords.end());
  Index index;
  index.params = m.settings.params;
  std::map<uint32_t, uint32_t> packOfSlot;
  for (uint32_t n : usedRecords) {
    const uint32_t slot = table.At(n).pack;
    // Packs are numbered by first use, so those no file needs stay out of the index. Slots 4, 7, 4
    // give packs 0, 1, 0.
    if (packOfSlot.emplace(slot, static_cast<uint32_t>(index.packs.size())).second)
      index.packs.push_back({slots[slot].name, slots[slot].size});
  }
  std::sort(usedRecords.begin(), usedRecords.end(), [&](uint32_t a, uint32_t b) {
    const Record &x = table.At(a), &y = table.At(b);
    const uint32_t px = packOfSlot[x.pack], py = packOfSlot[y.pack];
    return px != py ? px < py : x.offset < y.offset;
  });
  std::unordered_map<uint32_t, uint32_t> chunkOf;
  for (uint32_t n : usedRecords) {
    const Record& r = table.At(n);
    chunkOf[n] = static_cast<uint32_t>(index.chunks.size());
    index.chunks.push_back({r.id, packOfSlot[r.pack], r.offset, r.packedBytes, r.bytes});
  }

  // Slices per file, in files.xml order.
  std::vector<std::vector<Slice>> slicesOf(files.size());
  // Walks a unit's chunks and files side by side, ending a slice wherever either ends. Files of
  // 100, 50 and 200 bytes over chunks of 120 and 230 give: chunk 0 from 0 for 100; chunk 0 from
  // 100 for 20, then chunk 1 from 0 for 30; chunk 1 from 30 for 200. An empty file gets no slices.
  // The size checks above keep c within lengths.
  auto slice = [&](const Unit& unit, const std::vector<size_t>& members) {
    size_t c = 0;
    uint32_t within = 0;  // bytes of chunk c already given out
    for (size_t i : members) {
      uint64_t left = files[i].bytes;
      while (left > 0) {
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(left, unit.lengths[c] - within));
        slicesOf[i].push_back({chunkOf[recordOfSeq[unit.seqs[c]]], within, take});
        within += take;
        left -= take;
        if (within == unit.lengths[c]) {
          ++c;
          within = 0;
        }
      }
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (isReused[i])
      for (uint32_t n : reused[i]) slicesOf[i].push_back({chunkOf[n], 0, table.At(n).bytes});
    else if (m.CutAlone(i))
      slice(m.alone[i], {i});
  }
  slice(m.small, m.smallOrder);
  for (size_t i = 0; i < files.size(); ++i) {
    FileEntry e;
    e.path = files[i].manifestPath;
    e.size = files[i].bytes;
    e.flags = (m.CutAlone(i) ? kFileCutAlone : 0) | (files[i].self ? kFileSelf : 0);
    e.firstSlice = static_cast<uint32_t>(index.slices.size());
    e.sliceCount = static_cast<uint32_t>(slicesOf[i].size());
    index.slices.insert(index.slices.end(), slicesOf[i].begin(), slicesOf[i].end());
    index.files.push_back(std::move(e));
  }

  std::vector<uint8_t> bytes;
  try {
    bytes = WriteIndex(index);
  } catch (const IndexError& e) {
    throw PublishError(std::string("the chunk store's index cannot hold this client: ") + e.what());
  }
  StoreResult result;
  result.indexHex = HexOf(Sha256Of(bytes));
  result.indexBytes = bytes.size();
  result.chunks = index.chunks.size();
  result.newChunks = m.made;
  result.newPacks = m.packs.Sealed();
  result.newPackedBytes = m.packs.SealedBytes();
  result.contentBytes = m.madeContent;
  const fs::path indexPath = IndexFile(m.root, result.indexHex);
  std::error_code ec;
  // The name is the content's hash, so an existing file already holds these bytes. The packs were
  // sealed before, so the index does not name a pack that is still being written.
  if (!fs::exists(indexPath, ec))
    WriteFileAtomically(indexPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Flushing the folders makes the new names themselves survive a crash, before the caller learns
  // the index's name.
  for (const fs::path& folder : {PacksFolder(m.root), IndexesFolder(m.root), m.root / kStoreFolder}) {
    int err = 0;
    if (fs::exists(folder, ec) && !FlushFolder(folder, err)) ThrowErrno("flush", folder, err);
  }
  return result;
}
