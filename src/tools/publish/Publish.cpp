#include "Publish.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "ChunkStore.h"
#include "Compress.h"
#include "platform/Files.h"
#include "FileOps.h"
#include "PreviousManifest.h"
#include "Progress.h"
#include "ServerState.h"
#include "Sign.h"
#include "platform/Collation.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "platform/Error.h"
#include "resources/Bundle.h"
#include "resources/LauncherName.h"
#include "resources/ManifestKeys.h"
#include "manifest/ManifestWriter.h"
#include "manifest/Manifest.h"
#include "manifest/Paths.h"

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string rel;           // "/" separated, as on disk
  std::string manifestPath;  // "\" separated, UTF-8
  fs::path source;
  uint64_t diskBytes = 0;
  bool critical = false, once = false, self = false;
  bool exec = false;  // any execute permission bit
  size_t listIndex = 0;  // in files.xml, the self entry first
  // Results of the work.
  FileDigest digest;
  uint64_t compressedBytes = 0;
  bool changed = true;  // content differs from the previous list's entry (or has none)
  bool reused = false;  // the .bz2 an earlier run made was kept
  CompressedRecord record;
  double timestamp = 0.0;
};

std::string ToManifestPath(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

// A shell pattern as fnmatch() with no flags reads it: "*" and "?" match
// any characters including "/", "[...]" a set or range ("!" or "^" negates),
// "\\" quotes the next character.
bool GlobMatch(std::string_view g, std::string_view s) {
  size_t gi = 0, si = 0, starG = std::string_view::npos, starS = 0;
  auto matchOne = [&](size_t& at, char c) {  // g[at] is one pattern item; moves at past it
    if (g[at] == '?') {
      ++at;
      return true;
    }
    if (g[at] == '[') {
      size_t k = at + 1;
      const bool negate = k < g.size() && (g[k] == '!' || g[k] == '^');
      if (negate) ++k;
      bool found = false;
      const size_t first = k;
      while (k < g.size() && (g[k] != ']' || k == first)) {
        char lo = g[k];
        if (lo == '\\' && k + 1 < g.size()) lo = g[++k];
        char hi = lo;
        if (k + 2 < g.size() && g[k + 1] == '-' && g[k + 2] != ']') {
          hi = g[k + 2];
          k += 2;
        }
        if (c >= lo && c <= hi) found = true;
        ++k;
      }
      if (k < g.size()) {  // a closed set
        at = k + 1;
        return found != negate;
      }
      // An unclosed "[" is an ordinary character.
    }
    char want = g[at];
    if (want == '\\' && at + 1 < g.size()) want = g[++at];
    ++at;
    return c == want;
  };
  while (si < s.size()) {
    if (gi < g.size() && g[gi] == '*') {
      starG = ++gi;
      starS = si;
      continue;
    }
    size_t next = gi;
    if (gi < g.size() && matchOne(next, s[si])) {
      gi = next;
      ++si;
      continue;
    }
    if (starG == std::string_view::npos) return false;
    gi = starG;
    si = ++starS;
  }
  while (gi < g.size() && g[gi] == '*') ++gi;
  return gi == g.size();
}

bool Matches(const std::vector<std::string>& globs, const std::string& rel) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return GlobMatch(g, rel); });
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

bool Executable(fs::perms p) {
  return (p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

// What the link at `link` (inside the canonical folder `client`) stands for:
// its target when that is a regular file inside the client folder, which is
// then published under the link's name; otherwise why it is skipped.
// Nothing outside the client folder is ever read through a link.
std::variant<fs::path, std::string> FollowLink(const fs::path& link, const fs::path& client) {
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  if (ec) return std::string("a link to nothing");
  if (!Inside(target, client)) return "a link out of the client folder (to " + target.string() + ")";
  const fs::file_status st = fs::status(target, ec);
  if (fs::is_directory(st)) return std::string("a link to a folder");
  if (!fs::is_regular_file(st)) return std::string("a link to something other than a file");
  return target;
}

std::vector<Item> ScanClient(const PublishOptions& o) {
  std::vector<Item> items;
  std::optional<fs::path> selfFile;
  if (o.self) selfFile = fs::weakly_canonical(*o.self);
  std::error_code ec;
  auto skip = [](const fs::path& p, const std::string& why) {
    std::fprintf(stderr, "publish: skipping %s: %s\n", PathToUtf8(p).c_str(), why.c_str());
  };
  try {
    // Links to folders are not descended into: each is skipped and reported.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(o.client)) {
      const fs::file_status own = e.symlink_status(ec);
      if (fs::is_directory(own)) continue;
      fs::path source = e.path();
      if (fs::is_symlink(own)) {
        auto followed = FollowLink(e.path(), o.client);
        if (auto* why = std::get_if<std::string>(&followed)) {
          skip(e.path(), *why);
          continue;
        }
        source = std::get<fs::path>(followed);
      } else if (!fs::is_regular_file(own)) {
        skip(e.path(), "not a regular file");
        continue;
      }
      if (selfFile && fs::weakly_canonical(e.path()) == *selfFile) continue;  // published as the self entry
      const fs::file_status st = fs::status(source, ec);
      Item item;
      item.source = source;
      item.rel = GenericPathToUtf8(e.path().lexically_relative(o.client));
      item.diskBytes = fs::file_size(source, ec);
      item.exec = !ec && Executable(st.permissions());
      items.push_back(std::move(item));
    }
  } catch (const fs::filesystem_error& err) {
    ThrowErrno("read the folder", err.path1(), err.code().value());
  }
  return items;
}

// Refuses the run when any name cannot be published, listing every such
// name at once: a list without them would leave players an incomplete game,
// and the operator fixes them all in one go.
void CheckNamesAndCase(std::vector<Item>& items) {
  // The launcher takes two paths for one file exactly when their case folds
  // are equal, whatever its player's locale: such pairs must not both be
  // published. Paths that a locale merely sorts together stay two files.
  // Windows also drops trailing dots and spaces of each name.
  std::map<std::u16string, const Item*> byFold;
  std::vector<std::string> problems;
  for (const Item& item : items) {
    if (std::string why = ManifestNameProblem(item.rel); !why.empty()) {
      problems.push_back(item.source.string() + ": this name cannot go into the manifest: " + why);
      continue;
    }
    const std::u16string manifestPath = Utf8ToUtf16(item.manifestPath);
    const auto [at, fresh] = byFold.emplace(FoldCase(WindowsTrimmedPath(manifestPath)), &item);
    if (!fresh)
      problems.push_back("\"" + item.rel + "\" and \"" + at->second->rel +
                         "\" are one name to the launcher, which ignores letter case (and, on Windows, trailing dots "
                         "and spaces); it would take them for one file");
  }
  if (problems.empty()) return;
  std::string text = problems.size() == 1 ? problems[0] : std::to_string(problems.size()) + " names cannot be published:";
  if (problems.size() > 1)
    for (const std::string& p : problems) text += "\n  " + p;
  throw PublishError(text);
}

// Whether the chunk store cuts item with others (with the store, its own
// answer).
bool IsSmall(const Item& item, const ChunkStoreWriter* store) {
  return store ? !store->CutAlone(item.listIndex) : item.diskBytes < kSmallFileBytes;
}

// Reads one item once: its digests, its .bz2 when its content is new, and
// its chunks when store is given.
void WorkOn(Item& item, const fs::path& root, const PreviousManifest& previous,
            const std::map<std::string, CompressedRecord>& records, ChunkStoreWriter* store, Progress& progress) {
  const fs::path target = root / fs::path(item.rel + ".bz2");
  const PreviousEntry* prev = nullptr;
  if (item.self) {
    if (previous.self && previous.self->first == item.manifestPath) prev = &previous.self->second;
  } else if (auto p = previous.files.find(item.manifestPath); p != previous.files.end()) {
    prev = &p->second;
  }
  // The .bz2 is reused only when it is still the very file an earlier
  // run made from this content; anything else (a killed run, another
  // tool, a copied root) is made again.
  // Content of another size than the previous list's is new for certain,
  // so it is compressed from its first read (at worst a .bz2 that a stopped
  // run made of it is made again).
  const bool resized = prev && prev->unpacked && *prev->unpacked != item.diskBytes;
  const auto recorded = records.find(item.manifestPath);
  const auto onDisk = StatCompressed(target);
  const bool mayReuse = !resized && recorded != records.end() && onDisk && onDisk->SameFile(recorded->second);
  auto keep = [&] {
    item.compressedBytes = onDisk->bytes;
    item.record = recorded->second;
    item.reused = true;
  };
  auto made = [&] {
    const auto file = StatCompressed(target);
    if (!file) ThrowErrno("read", target, ENOENT);
    item.record = *file;
    item.record.sourceSha256 = item.digest.sha256;
  };
  if (IsSmall(item, store)) {
    // Whole in memory: the store takes it into the stream of small files
    // in list order, whenever its turn comes.
    std::vector<char> content = ReadContent(item.source, &progress.BytesRead());
    item.digest = HashBytes(content);
    if (mayReuse && item.digest.sha256 == recorded->second.sourceSha256) {
      keep();
    } else {
      item.compressedBytes = CompressBytes(content, item.source, target);
      made();
    }
    if (store) store->AddSmall(item.listIndex, std::move(content));
  } else {
    bool hashed = false;
    if (mayReuse) {
      std::unique_ptr<ChunkStoreWriter::Feed> feed;
      if (store && store->WantsWhileHashing(item.listIndex)) feed = store->FeedAlone(item.listIndex);
      const ByteSink chunks = [&](const char* data, size_t size) { feed->Add(data, size); };
      item.digest = HashFile(item.source, &progress.BytesRead(), feed ? &chunks : nullptr);
      if (feed) feed->Done();
      hashed = true;
      if (item.digest.sha256 == recorded->second.sourceSha256) keep();
    }
    if (!item.reused) {
      std::unique_ptr<ChunkStoreWriter::Feed> feed;
      if (store) feed = store->FeedAlone(item.listIndex);
      const ByteSink chunks = [&](const char* data, size_t size) { feed->Add(data, size); };
      item.digest = HashAndCompress(item.source, target, &item.compressedBytes, hashed ? nullptr : &progress.BytesRead(),
                                    feed ? &chunks : nullptr);
      if (feed) feed->Done();
      made();
    }
  }
  // Content equal to the previous list's entry keeps its timestamp,
  // even when its .bz2 had to be made again (a moved root): players
  // who have it must not fetch it again.
  if (prev && item.digest.md5 == prev->md5) {
    item.changed = false;
    item.timestamp = prev->timestamp;
  }
  progress.FileDone();
}

// Works on every item, in order, on `jobs` threads. The first error stops
// the others from taking new items and is rethrown.
void Work(std::vector<Item*>& order, const fs::path& root, const PreviousManifest& previous,
          const std::map<std::string, CompressedRecord>& records, ChunkStoreWriter* store, unsigned jobs,
          Progress& progress) {
  std::mutex lock;
  size_t next = 0;
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  auto worker = [&] {
    for (;;) {
      Item* item;
      {
        std::lock_guard guard(lock);
        if (failed || next == order.size()) return;
        item = order[next++];
      }
      try {
        WorkOn(*item, root, previous, records, store, progress);
      } catch (...) {
        std::lock_guard guard(lock);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::jthread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
  threads.clear();  // joins
  if (error) std::rethrow_exception(error);
}

ManifestEntryOut EntryOut(const Item& item, const ManifestSigning& signing) {
  ManifestEntryOut e;
  e.path = item.manifestPath;
  e.md5 = item.digest.md5;
  e.sha256 = EntrySha256(item.digest.sha256, signing);
  e.size = static_cast<int64_t>(item.compressedBytes);
  e.unpacked = item.digest.contentBytes;
  e.executable = item.exec;
  e.critical = item.critical;
  e.once = item.once;
  e.timestamp = item.timestamp;
  return e;
}

std::string ManifestText(const std::vector<Item>& items, const Item* self, double latest,
                         const ManifestSigning& signing, const StoreResult* store) {
  ManifestWriter writer;
  writer.SetLatest(latest);
  writer.SetStamp(RootStamp(signing));
  if (store) writer.SetIndex(store->indexHex, store->indexBytes);
  if (self) writer.SetSelf(EntryOut(*self, signing));
  for (const Item& item : items) writer.AddFile(EntryOut(item, signing));
  return writer.Text();
}

// Removes file, then each folder above it that became empty, up to root.
bool RemoveWithEmptyFolders(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  if (!fs::remove(file, ec)) return false;
  for (fs::path folder = file.parent_path(); folder != root && Inside(folder, root); folder = folder.parent_path())
    if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) break;
  return true;
}

void RemoveStaleTemporaries(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (const std::string name = PathToUtf8(it->path().filename());
        IsDurableTemporaryName(name) || name.ends_with(".publish-tmp"))  // (the name earlier versions used)
      stale.push_back(it->path());
  for (const fs::path& p : stale) fs::remove(p, ec);
}

// The chunk store's writer for the items in files.xml order (self entry
// first), their sizes as scanned.
std::unique_ptr<ChunkStoreWriter> StartStore(const fs::path& root, const std::vector<Item*>& list,
                                             const std::string& previousIndex, unsigned jobs) {
  std::vector<StoreFile> files;
  uint64_t total = 0;
  for (const Item* item : list) {
    files.push_back({item->manifestPath, item->source, item->diskBytes, {}, item->self, false});
    total += item->diskBytes;
  }
  StoreSettings settings;
  settings.jobs = jobs;
  settings.params = ChunkParamsFor(total);
  return std::make_unique<ChunkStoreWriter>(root, std::move(files), previousIndex, settings);
}

StoreResult FinishStore(ChunkStoreWriter& store, const std::vector<Item*>& list, PublishSummary& summary) {
  std::vector<StoreFile> files;
  for (const Item* item : list)
    files.push_back({item->manifestPath, item->source, item->digest.contentBytes, item->digest.sha256, item->self,
                     !item->changed});
  StoreResult result = store.Finish(files);
  summary.storeChunks = result.chunks;
  summary.storeNewChunks = result.newChunks;
  summary.storeNewBytes = result.newPackedBytes;
  return result;
}

// The name players' launchers have: --self-name, or the one packsmith
// recorded when it wrote the launcher. The file's own name is no guide (an
// operator's "launcher-new" would rename every player's launcher).
std::string SelfName(const PublishOptions& o, const ResourceBundle& bundle) {
  std::string name;
  if (o.selfName) {
    name = *o.selfName;
  } else if (auto recorded = LauncherName(bundle)) {
    name = *recorded;
  } else {
    throw PublishError("--self " + PathToUtf8(*o.self) +
                       " records no launcher name (it was not branded by packsmith make): give --self-name NAME, "
                       "the file name the players' launcher has");
  }
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    throw PublishError("the launcher name \"" + name + "\" must be a file name, without folders");
  return name;
}

// A signed list must not hand players a launcher that trusts none of its
// keys: it would take the list, replace itself, and from then on take any
// list a man in the middle serves.
void CheckSelfKeepsTrust(const fs::path& file, const ResourceBundle& bundle, const ManifestSigning& signing) {
  std::vector<ManifestKey> carried;
  try {
    carried = LoadManifestKeys(bundle);
  } catch (const LauncherError& e) {
    throw PublishError(std::string("--self: ") + e.what());
  }
  for (const Ed25519PrivateKey& key : signing.keys)
    if (std::find(carried.begin(), carried.end(), key.PublicKey()) != carried.end()) return;
  std::string what = carried.empty() ? std::string("no manifest key") : "only other keys:";
  for (const ManifestKey& key : carried) what += " " + KeyFingerprint(key);
  throw PublishError("the new launcher " + PathToUtf8(file) + " carries " + what +
                     ", none of the keys this list is signed with: players' launchers would replace themselves with "
                     "it and then take unsigned lists from anyone on the way. Brand it with packsmith make "
                     "--manifest-key <the public key of a --sign key>, or give --self-drops-keys to turn signature "
                     "checks off for every player on purpose");
}

// What makes a folder look like a server root that publish wrote.
bool MadeByPublish(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / kStateFolder, ec) ||
         (fs::is_regular_file(folder / "files.xml", ec) && fs::is_regular_file(folder / "download.php", ec));
}

// Catches the two folders given the wrong way round before anything is
// written: a client that looks like a server root, and a server root that
// holds things publish did not write (a game client, someone's files).
void CheckFolderRoles(const fs::path& client, const fs::path& root) {
  const std::string usage = " (usage: publish <client-dir> <server-root>; were the two swapped?)";
  if (MadeByPublish(client))
    throw PublishError("the client folder " + client.string() +
                       " looks like a server root (it holds files.xml and download.php or " + kStateFolder + ")" +
                       usage);
  std::error_code ec;
  if (!fs::is_directory(root, ec) || MadeByPublish(root) || fs::exists(root / "files.xml", ec)) return;
  std::vector<std::string> found;
  size_t count = 0;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (++count <= 3) found.push_back(PathToUtf8(it->path().filename()));
  if (count == 0) return;
  std::string shown;
  for (const std::string& name : found) shown += (shown.empty() ? "" : ", ") + name;
  if (count > found.size()) shown += ", ...";
  throw PublishError("the server folder " + root.string() + " is not empty and was not written by publish (it holds " +
                     shown + "); give an empty or new folder" + usage);
}

std::optional<fs::path> FindPhp(const PublishOptions& o) {
  if (o.php) {
    if (!fs::is_regular_file(*o.php)) ThrowErrno("read", *o.php, ENOENT);
    return o.php;
  }
  const fs::path exeDir = ExecutablePath().parent_path();
  for (const fs::path& candidate : {exeDir / "../../server/download.php", exeDir / "../share/launcher/download.php"})
    if (fs::is_regular_file(candidate)) return candidate;
  return std::nullopt;
}

std::string ReadWholeFile(const fs::path& path) {
  UniqueFd fd = OpenForReading(path);
  std::string out;
  char buf[65536];
  while (size_t n = ReadSome(fd, buf, sizeof buf, path)) out.append(buf, n);
  return out;
}

}  // namespace

std::string ManifestNameProblem(const std::string& rel) {
  if (Utf16ToUtf8(Utf8ToUtf16(rel)) != rel) return "it is not valid UTF-8";
  if (rel.find('\\') != std::string::npos) return "it contains \"\\\", the manifest's folder separator";
  if (rel.find('*') != std::string::npos) return "it contains \"*\", the separator of the launcher's batch requests";
  const std::u16string path = Utf8ToUtf16(ToManifestPath(rel));
  if (!IsSafeManifestPath(path)) return "it contains a control character or \":\", or is not a plain relative path";
  // The launcher's request texts hold at most 4095 bytes, and escaping may
  // triple every byte of the path and its ".bz2".
  if (rel.size() > 1000) return "it is longer than 1000 bytes, more than the launcher's requests can carry";
  if (std::string why = WindowsNameProblem(path); !why.empty()) return why;
  return {};
}

PublishSummary Publish(const PublishOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.client, ec)) throw PublishError("client folder not found: " + o.client.string());
  CheckFolderRoles(o.client, o.root);
  fs::create_directories(o.root, ec);
  if (ec) ThrowErrno("create the server folder", o.root, ec.value());
  const fs::path client = fs::canonical(o.client);
  const fs::path root = fs::canonical(o.root);
  if (Inside(client, root) && client != root)
    throw PublishError("the client folder " + client.string() + " lies inside the server folder " + root.string());
  if (Inside(root, client))
    throw PublishError("the server folder " + root.string() + " lies inside the client folder " + client.string());

  PublishOptions opts = o;
  opts.client = client;
  std::vector<Item> items = ScanClient(opts);
  for (Item& item : items) {
    item.manifestPath = ToManifestPath(item.rel);
    item.critical = Matches(o.critical, item.rel);
    item.once = Matches(o.once, item.rel);
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });

  std::optional<Item> self;
  std::optional<ResourceBundle> selfBundle;
  if (o.self) {
    if (!fs::is_regular_file(*o.self, ec)) ThrowErrno("read", *o.self, ec ? ec.value() : ENOENT);
    try {
      selfBundle = ResourceBundle::FromFile(*o.self);
    } catch (const LauncherError& e) {
      throw PublishError(std::string("--self: ") + e.what());
    }
    Item s;
    s.source = *o.self;
    s.rel = SelfName(o, *selfBundle);
    s.manifestPath = s.rel;
    s.self = true;
    s.diskBytes = fs::file_size(*o.self);
    s.exec = Executable(fs::status(*o.self).permissions());
    self = std::move(s);
  }
  {
    std::vector<Item> all = items;
    if (self) all.push_back(*self);
    CheckNamesAndCase(all);
  }

  const RootLock runLock = RootLock::Take(root);
  const PreviousManifest previous = ReadPreviousManifest(root);
  ManifestSigning signing = PrepareSigning(
      o.signKeys, o.expiresDays, previous.version,
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  BindSigning(signing, o.deploymentName, o.nextKeys);
  if (o.signKeys.empty() && !o.allowUnsigned && (previous.wasSigned || fs::exists(root / "files.xml.sig", ec)))
    throw PublishError("the list in " + root.string() +
                       " is signed: an unsigned one would be refused by every launcher that carries a "
                       "manifest key, until a signed list comes again. Sign it (--sign KEY), or give --unsigned to "
                       "publish it unsigned all the same");
  if (self && !o.selfName && previous.self && previous.self->first != self->manifestPath)
    throw PublishError("players' launchers are called \"" + previous.self->first +
                       "\" (the launcher of the previous list), and " + PathToUtf8(*o.self) + " records \"" +
                       self->manifestPath + "\": give --self-name " + previous.self->first +
                       " to keep the players' name (or --self-name " + self->manifestPath + " to rename it)");
  if (self && signing.Signs() && !o.selfDropsKeys) CheckSelfKeepsTrust(*o.self, *selfBundle, signing);
  const std::map<std::string, CompressedRecord> records = ReadCompressedRecords(root);
  std::vector<Item*> list;  // files.xml's order
  if (self) list.push_back(&*self);
  for (Item& item : items) list.push_back(&item);
  for (size_t i = 0; i < list.size(); ++i) list[i]->listIndex = i;
  const unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  // The store takes every file from the one read that hashes it.
  std::unique_ptr<ChunkStoreWriter> storeWriter;
  if (o.store) storeWriter = StartStore(root, list, previous.indexSha256, jobs);
  // Large files first, largest first (on one thread in list order, which
  // writes the store's packs the same in every run); then the small ones
  // in list order, so that the store's stream of them waits for few.
  std::vector<Item*> order = list;
  std::stable_sort(order.begin(), order.end(), [&](const Item* a, const Item* b) {
    const bool smallA = IsSmall(*a, storeWriter.get()), smallB = IsSmall(*b, storeWriter.get());
    if (smallA != smallB) return smallB;
    return !smallA && jobs > 1 && a->diskBytes > b->diskBytes;
  });
  {
    uint64_t totalBytes = 0;
    for (const Item* item : order) totalBytes += item->diskBytes;
    Progress progress(order.size(), totalBytes, stderr);
    Work(order, root, previous, records, storeWriter.get(), jobs, progress);
  }
  {
    std::map<std::string, CompressedRecord> made;
    for (const Item* item : order) made[item->manifestPath] = item->record;
    WriteCompressedRecords(root, made);
  }

  // New content gets a timestamp above every one this root has seen, so a
  // client's quick check (at most its stored value = up to date) sees it.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double fresh = now > previous.latest ? now : std::nextafter(previous.latest, INFINITY);
  PublishSummary summary;
  double latest = previous.latest;
  for (Item* item : order) {
    if (item->changed) {
      item->timestamp = fresh;
      latest = std::max(latest, fresh);
      ++summary.changed;
    } else {
      ++summary.unchanged;
      if (!item->reused) ++summary.remade;
    }
    ++summary.files;
    summary.contentBytes += item->digest.contentBytes;
    summary.compressedBytes += item->compressedBytes;
  }

  if (const auto php = FindPhp(o)) {
    WriteFileAtomically(root / "download.php", ReadWholeFile(*php));
    summary.phpCopied = true;
  }

  std::optional<StoreResult> store;
  if (storeWriter) store = FinishStore(*storeWriter, list, summary);

  // Every .bz2 reaches the disk before the manifest that names it.
  {
    int err = 0;
    if (!FlushFolder(root, err)) ThrowErrno("flush", root, err);
  }
  WriteManifestAndSignature(root, ManifestText(items, self ? &*self : nullptr, latest, signing, store ? &*store : nullptr),
                            signing);
  if (store) RecordPublish(root, previous.indexSha256, store->indexHex);
  if (o.prune) {
    const PruneResult pruned = PruneStore(root, *o.prune);
    summary.prunedPacks = pruned.packs;
    summary.prunedBytes = pruned.bytes;
  }

  std::set<std::string> current;
  for (const Item* item : order) current.insert(item->manifestPath);
  auto removeGone = [&](const std::string& manifestPath) {
    if (current.count(manifestPath) || !IsSafeManifestPath(Utf8ToUtf16(manifestPath))) return;
    if (RemoveWithEmptyFolders(root / ToFsPath(Utf8ToUtf16(manifestPath + ".bz2")), root)) ++summary.removed;
  };
  for (const auto& [path, entry] : previous.files) removeGone(path);
  if (previous.self) removeGone(previous.self->first);
  RemoveStaleTemporaries(root);
  return summary;
}
