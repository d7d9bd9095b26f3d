// publish's chunk store, read back the way a launcher reads it: the list
// names the index, the index the packs, and every file is rebuilt from
// zstd chunks whose SHA-256 names them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <pugixml.hpp>
#include <random>
#include <set>

#include "support/RunPublish.h"
#include "TestFiles.h"
#include "chunk/Chunker.h"
#include "chunk/Index.h"
#include "codec/Zstd.h"

namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(std::string_view data) {
  Sha256Digest d;
  Sha256Bytes out{};
  if (!d.Init() || !d.Update(data.data(), data.size()) || !d.Final(out)) throw std::runtime_error("SHA-256 failed");
  return HexOf(out);
}

// Text-like content with a random part, as game data compresses.
std::string Content(size_t bytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(bytes);
  static const char* kWords[] = {"tree ", "stone ", "river ", "castle ", "sword ", "shield ", "\n"};
  while (out.size() < bytes) {
    if (rng() % 4 == 0)
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(rng()));
    else
      out += kWords[rng() % 7];
  }
  out.resize(bytes);
  return out;
}

// One publish's store as a launcher finds it through files.xml.
struct Store {
  fs::path root;
  std::string indexHex;
  Index index;
  std::vector<std::string> listPaths;  // files.xml order
  std::map<std::string, uint64_t> unpacked;

  static Store FromList(const fs::path& root) {
    Store s;
    s.root = root;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((root / "files.xml").c_str()));
    const pugi::xml_node files = doc.document_element();
    s.indexHex = files.attribute("indexsha256").value();
    EXPECT_EQ(std::string(files.attribute("index").value()), "store/index/" + s.indexHex + ".idx");
    const std::string bytes = ReadWhole(root / files.attribute("index").value());
    EXPECT_EQ(bytes.size(), files.attribute("indexsize").as_ullong());
    EXPECT_EQ(Sha256Hex(bytes), s.indexHex);
    s.index = ReadIndex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), s.indexHex);
    for (pugi::xml_node n = files.first_child(); n; n = n.next_sibling()) {
      s.listPaths.push_back(n.attribute("path").value());
      s.unpacked[n.attribute("path").value()] = n.attribute("unpacked").as_ullong();
    }
    return s;
  }
  static Store FromIndex(const fs::path& root, const std::string& hex) {
    Store s;
    s.root = root;
    s.indexHex = hex;
    const std::string bytes = ReadWhole(root / "store/index" / (hex + ".idx"));
    s.index = ReadIndex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), hex);
    return s;
  }

  const FileEntry* Find(const std::string& path) const {
    for (const FileEntry& f : index.files)
      if (f.path == path) return &f;
    return nullptr;
  }
  const std::string& Chunk(uint32_t n) const {
    if (const auto at = chunks.find(n); at != chunks.end()) return at->second;
    const ChunkEntry& c = index.chunks[n];
    std::string& pack = packs[c.pack];
    if (pack.empty()) pack = ReadWhole(root / "store/packs" / (HexOf(index.packs[c.pack].name) + ".pack"));
    EXPECT_EQ(pack.size(), index.packs[c.pack].size);
    std::string& out = chunks[n];
    out.assign(c.bytes, '\0');
    ZstdDecompressor().Decompress(
        std::span(reinterpret_cast<const uint8_t*>(pack.data()) + c.offset, c.packedBytes),
        std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    EXPECT_EQ(Sha256Hex(out), HexOf(c.id)) << "chunk " << n;
    return out;
  }
  mutable std::map<uint32_t, std::string> packs, chunks;
  // The file rebuilt from its slices; "<absent>" when the index lacks it.
  std::string Rebuild(const std::string& path) const {
    const FileEntry* f = Find(path);
    if (!f) return "<absent>";
    std::string out;
    for (const Slice& s : index.SlicesOf(*f)) out += Chunk(s.chunk).substr(s.offset, s.length);
    return out;
  }
};

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

std::vector<std::string> RecordLines(const fs::path& root) {
  std::vector<std::string> lines;
  std::istringstream in(ReadWhole(root / "store/publishes"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PublishStoreTest : public testing::Test {
 protected:
  TempDir work;
  fs::path client = work / "client";
  fs::path root = work / "server";
  fs::path launcher = work / "dist" / "Launcher";
  std::map<std::string, std::string> files;  // client path ("/") -> content

  void SetUp() override {
    Put("data/world.pak", Content(3u << 20, 1));
    Put("data/music.ogg", Content(700u << 10, 2));
    for (int i = 0; i < 150; ++i) Put("ui/icon" + std::to_string(i) + ".txt", Content(1000 + 37 * i, 100 + i));
    Put("empty.txt", "");
    work.Write("dist/Launcher", Content(300u << 10, 3));
  }
  void Put(const std::string& rel, const std::string& content) {
    files[rel] = content;
    work.Write(fs::path("client") / rel, content);
  }
  RunResult Publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{client.string(), root.string(), "--self", launcher.string(), "--self-name", "Launcher"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPublish(args);
  }
  static std::string ListPath(std::string rel) {
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
  }
  void ExpectRebuildsClient(const Store& store) {
    for (const auto& [rel, content] : files) EXPECT_TRUE(store.Rebuild(ListPath(rel)) == content) << rel;
  }

  // A launcher finds the chunks it already has by cutting its own files by
  // the same rules: a file of 256 KiB or more on its own, the smaller ones
  // as one stream in the list's order. Whichever way publish came by the
  // bytes, the index must name exactly those chunks, sliced so.
  void ExpectCutByTheSameRules(const Store& store) {
    constexpr size_t kAlone = 256u << 10;
    ASSERT_TRUE(store.index.params == kDefaultChunkParams);
    std::map<std::string, std::string> content;
    for (const auto& [rel, c] : files) content[ListPath(rel)] = c;
    content["Launcher"] = ReadWhole(launcher);
    struct Cut {
      uint64_t at;
      std::string id;
    };
    auto cut = [&](const std::string& stream) {
      std::vector<Cut> cuts;
      StreamChunker chunker(store.index.params, [&](uint64_t at, std::span<const uint8_t> chunk) {
        cuts.push_back({at, Sha256Hex(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))});
      });
      chunker.Feed(std::span(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
      chunker.Finish();
      return cuts;
    };
    // The slices of [from, from + size) of a stream cut so.
    auto slices = [](const std::vector<Cut>& cuts, uint64_t streamSize, uint64_t from, uint64_t size) {
      std::vector<std::string> out;
      for (size_t c = 0; c < cuts.size(); ++c) {
        const uint64_t begin = cuts[c].at, end = c + 1 < cuts.size() ? cuts[c + 1].at : streamSize;
        const uint64_t lo = std::max(begin, from), hi = std::min(end, from + size);
        if (lo < hi) out.push_back(cuts[c].id + " " + std::to_string(lo - begin) + "+" + std::to_string(hi - lo));
      }
      return out;
    };
    std::map<std::string, std::vector<std::string>> expected;
    std::string smallStream;
    std::vector<std::pair<std::string, uint64_t>> smallAt;
    for (const std::string& path : store.listPaths) {
      const std::string& c = content.at(path);
      if (c.size() >= kAlone) {
        expected[path] = slices(cut(c), c.size(), 0, c.size());
      } else {
        smallAt.emplace_back(path, smallStream.size());
        smallStream += c;
      }
    }
    const std::vector<Cut> smallCuts = cut(smallStream);
    for (const auto& [path, at] : smallAt) expected[path] = slices(smallCuts, smallStream.size(), at, content.at(path).size());
    for (const std::string& path : store.listPaths) {
      const FileEntry* f = store.Find(path);
      ASSERT_TRUE(f) << path;
      EXPECT_EQ((f->flags & kFileCutAlone) != 0, content.at(path).size() >= kAlone) << path;
      std::vector<std::string> actual;
      for (const Slice& s : store.index.SlicesOf(*f))
        actual.push_back(HexOf(store.index.chunks[s.chunk].id) + " " + std::to_string(s.offset) + "+" +
                         std::to_string(s.length));
      EXPECT_EQ(actual, expected[path]) << path;
    }
  }
};

TEST_F(PublishStoreTest, EveryFileIsRebuiltFromTheStoreTheListNames) {
  const RunResult run = Publish();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Store store = Store::FromList(root);
  ExpectRebuildsClient(store);
  EXPECT_EQ(store.Rebuild("Launcher"), ReadWhole(launcher));
  ExpectCutByTheSameRules(store);

  // The index lists what files.xml lists, in its order, with its sizes.
  ASSERT_EQ(store.index.files.size(), store.listPaths.size());
  for (size_t i = 0; i < store.listPaths.size(); ++i) {
    EXPECT_EQ(store.index.files[i].path, store.listPaths[i]);
    EXPECT_EQ(store.index.files[i].size, store.unpacked.at(store.listPaths[i]));
  }
  EXPECT_EQ(store.index.files[0].flags, kFileSelf | kFileCutAlone);
  EXPECT_EQ(store.Find("data\\world.pak")->flags, kFileCutAlone);
  EXPECT_EQ(store.Find("empty.txt")->sliceCount, 0u);

  // Small files share chunks: 150 of them need a handful, not one each.
  std::set<uint32_t> iconChunks;
  for (const FileEntry& f : store.index.files)
    if (f.path.starts_with("ui\\"))
      for (const Slice& s : store.index.SlicesOf(f)) iconChunks.insert(s.chunk);
  EXPECT_LE(iconChunks.size(), 10u);

  // The objects are named by their bytes; today's layout is all still there.
  for (const std::string& pack : FilesIn(root / "store/packs"))
    EXPECT_EQ(Sha256Hex(ReadWhole(root / "store/packs" / pack)) + ".pack", pack);
  EXPECT_EQ(RecordLines(root), std::vector<std::string>{store.indexHex});
  EXPECT_TRUE(fs::exists(root / "data/world.pak.bz2"));
  EXPECT_TRUE(fs::exists(root / "ui/icon7.txt.bz2"));
}

TEST_F(PublishStoreTest, RepublishMakesOnlyNewChunksAndNeverRewritesAnObject) {
  ASSERT_EQ(Publish().exitCode, 0);
  const Store first = Store::FromList(root);
  std::map<std::string, std::pair<ino_t, std::string>> packsBefore;
  for (const std::string& pack : FilesIn(root / "store/packs")) {
    struct stat st {};
    ASSERT_EQ(stat((root / "store/packs" / pack).c_str(), &st), 0);
    packsBefore[pack] = {st.st_ino, ReadWhole(root / "store/packs" / pack)};
  }

  // 1 KiB inserted in the middle of the large file, one small file changed,
  // one added.
  std::string world = files["data/world.pak"];
  world.insert(world.size() / 2, Content(1024, 9));
  Put("data/world.pak", world);
  Put("ui/icon5.txt", Content(2000, 55));
  Put("ui/new.txt", Content(3000, 56));
  const RunResult second = Publish();
  ASSERT_EQ(second.exitCode, 0) << second.output;
  const Store now = Store::FromList(root);
  ExpectRebuildsClient(now);
  ExpectCutByTheSameRules(now);
  // Only the chunks around each edit are new.
  size_t fresh = 0;
  std::set<Sha256Bytes> known;
  for (const ChunkEntry& c : first.index.chunks) known.insert(c.id);
  for (const ChunkEntry& c : now.index.chunks) fresh += !known.count(c.id);
  EXPECT_LE(fresh, 8u);
  EXPECT_NE(second.output.find("chunk store: " + std::to_string(now.index.chunks.size()) + " chunks, " +
                               std::to_string(fresh) + " new"),
            std::string::npos)
      << second.output;
  // Earlier packs are the same files with the same bytes, and the previous
  // index still rebuilds the previous client for a launcher holding it.
  for (const auto& [pack, before] : packsBefore) {
    struct stat st {};
    ASSERT_EQ(stat((root / "store/packs" / pack).c_str(), &st), 0) << pack;
    EXPECT_EQ(st.st_ino, before.first);
    EXPECT_TRUE(ReadWhole(root / "store/packs" / pack) == before.second);
  }
  EXPECT_TRUE(Store::FromIndex(root, first.indexHex).Rebuild("data\\world.pak") == Content(3u << 20, 1));
  EXPECT_EQ(RecordLines(root), (std::vector<std::string>{first.indexHex, now.indexHex}));

  // Nothing changed: nothing new, no new pack.
  const std::set<std::string> packs = FilesIn(root / "store/packs");
  const RunResult third = Publish();
  ASSERT_EQ(third.exitCode, 0) << third.output;
  EXPECT_NE(third.output.find(" 0 new in 0 bytes"), std::string::npos) << third.output;
  EXPECT_EQ(FilesIn(root / "store/packs"), packs);
  ExpectRebuildsClient(Store::FromList(root));
}

TEST_F(PublishStoreTest, PacksLostFromTheStoreAreMadeAgain) {
  ASSERT_EQ(Publish().exitCode, 0);
  for (const std::string& pack : FilesIn(root / "store/packs")) fs::remove(root / "store/packs" / pack);
  const RunResult again = Publish();
  ASSERT_EQ(again.exitCode, 0) << again.output;
  ExpectRebuildsClient(Store::FromList(root));
  ExpectCutByTheSameRules(Store::FromList(root));
}

// An operator puts an older files.xml back: the .bz2 files and their
// records are those of newer content of the same size, which the list to
// continue from does not describe. The store cuts the files as they are.
TEST_F(PublishStoreTest, AnOlderListPutBackIsContinuedFromTheFilesAsTheyAre) {
  ASSERT_EQ(Publish().exitCode, 0);
  const std::string older = ReadWhole(root / "files.xml");
  std::string world = files["data/world.pak"];
  world.replace(world.size() / 2, 4096, Content(4096, 77));
  Put("data/world.pak", world);
  ASSERT_EQ(Publish().exitCode, 0);
  work.Write("server/files.xml", older);
  const RunResult run = Publish();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Store store = Store::FromList(root);
  ExpectRebuildsClient(store);
  ExpectCutByTheSameRules(store);
}

TEST_F(PublishStoreTest, PruneKeepsWhatTheLastPublishesNeed) {
  std::vector<std::string> indexes;
  std::vector<std::set<std::string>> packsOf;
  for (uint64_t round = 0; round < 4; ++round) {
    Put("data/world.pak", Content(3u << 20, 1000 + round));  // all new content each time
    const RunResult run = Publish(round == 3 ? std::vector<std::string>{"--prune", "3"} : std::vector<std::string>{});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Store s = Store::FromList(root);
    indexes.push_back(s.indexHex);
    std::set<std::string> packs;
    for (const PackEntry& p : s.index.packs) packs.insert(HexOf(p.name) + ".pack");
    packsOf.push_back(packs);
  }
  // The last three publishes keep their index and packs; the first keeps
  // only what a later one shares with it.
  std::set<std::string> kept;
  for (int i = 1; i < 4; ++i) kept.insert(packsOf[i].begin(), packsOf[i].end());
  EXPECT_EQ(FilesIn(root / "store/packs"), kept);
  EXPECT_EQ(FilesIn(root / "store/index"),
            (std::set<std::string>{indexes[1] + ".idx", indexes[2] + ".idx", indexes[3] + ".idx"}));
  EXPECT_TRUE(Store::FromIndex(root, indexes[1]).Rebuild("data\\world.pak") == Content(3u << 20, 1001));

  // The default keeps the current publish and the one before it.
  Put("data/world.pak", Content(3u << 20, 1004));
  const RunResult pruned = Publish({"--prune"});
  ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
  EXPECT_EQ(FilesIn(root / "store/index"), (std::set<std::string>{indexes[3] + ".idx", Store::FromList(root).indexHex + ".idx"}));
  ExpectRebuildsClient(Store::FromList(root));

  for (const char* few : {"1", "0"}) {
    const RunResult refused = Publish({"--prune", few});
    EXPECT_EQ(refused.exitCode, 2) << few;
    EXPECT_NE(refused.output.find("at least 2"), std::string::npos) << refused.output;
  }
}

TEST_F(PublishStoreTest, NoStoreWritesTheListAsBefore) {
  const RunResult run = Publish({"--no-store"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(root / "store"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((root / "files.xml").c_str()));
  EXPECT_FALSE(doc.document_element().attribute("index"));
  EXPECT_FALSE(doc.document_element().attribute("indexsha256"));
  EXPECT_EQ(Publish({"--no-store", "--prune"}).exitCode, 2);
  ASSERT_EQ(Publish().exitCode, 0);
  ExpectRebuildsClient(Store::FromList(root));
}

}  // namespace
