// Whole update runs through the chunk store: a static nginx serving the
// store (bytes counted from its log), a scripted server staging faults, and
// the console launcher killed with SIGKILL half-way.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <regex>

#include "ChunkStoreFixture.h"
#include "RunProgram.h"
#include "UpdateRunFixture.h"
#include "platform/GameFolder.h"
#include "update/ChunkPlan.h"
#include "update/ResumeArea.h"

namespace fs = std::filesystem;
using fixture::Entry;
using fixture::MakeEntry;

namespace {

constexpr size_t kBig = 3u << 20;

// A big file (cut alone) and small ones (cut as one stream).
std::vector<Entry> Base(size_t big = kBig) {
  std::vector<Entry> v{MakeEntry("data\\big.pak", fixture::Content(big, 1), 1.0)};
  for (int i = 0; i < 150; ++i)
    v.push_back(MakeEntry("small\\f" + std::to_string(100 + i) + ".dat",
                          fixture::Content(1000 + static_cast<size_t>(i) * 97 % 15000, 10 + i), 1.0));
  for (auto& e : v) e.unpacked = true;
  return v;
}

Entry* Find(std::vector<Entry>& v, const std::string& path) {
  for (auto& e : v)
    if (e.path == path) return &e;
  return nullptr;
}

std::vector<Entry> With(std::function<void(std::vector<Entry>&)> change) {
  std::vector<Entry> v = Base();
  change(v);
  for (auto& e : v) {
    e.unpacked = true;
    e.timestamp = 2.0;
  }
  return v;
}

bool IsStoreRequest(const std::string& r) { return r.find(" /store/packs/") != std::string::npos; }

struct Sent {
  uint64_t packBytes = 0;
  size_t packRequests = 0;
  size_t classic = 0;  // .bz2 and download.php requests
};

Sent Count(const std::vector<chunkfix::StaticNginx::Line>& lines) {
  Sent s;
  for (const auto& l : lines) {
    if (IsStoreRequest(l.request)) {
      s.packBytes += l.sent;
      ++s.packRequests;
    }
    if (l.request.find(".bz2") != std::string::npos || l.request.find("download.php") != std::string::npos) ++s.classic;
  }
  return s;
}

class ChunkUpdateTest : public UpdateRunTest {
 protected:
  chunkfix::StoreInfo store;

  // withBz2: also today's .bz2 files (slow to make: only where a test
  // needs the old path).
  void Serve(const std::vector<Entry>& entries, bool withBz2 = false) {
    for (const auto& e : fs::directory_iterator(server.path())) fs::remove_all(e.path());
    if (withBz2)
      fixture::Publish(server.path(), entries);
    else
      chunkfix::PublishListOnly(server.path(), entries);
    store = chunkfix::WriteStore(server.path(), entries);
  }
  // Staging files left behind (the resume area's folder is not one, nor a
  // segment a killed run was writing in it).
  size_t StrayStages() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(game.path()))
      n += IsStagingName(e.path().filename().string()) && e.path() != game / ".~stage:chunks" &&
                   e.path().parent_path() != game / ".~stage:chunks"
               ? 1
               : 0;
    return n;
  }
  // The chunks the area keeps: its segments' records (SHA-256, 4-byte
  // little-endian size, bytes), as far as they are whole.
  std::vector<std::pair<std::string, std::string>> AreaChunks() const {
    std::vector<std::pair<std::string, std::string>> chunks;
    if (!fs::exists(game / ".~stage:chunks")) return chunks;
    for (const auto& e : fs::directory_iterator(game / ".~stage:chunks")) {
      const std::string seg = fixture::ReadFile(e.path());
      for (size_t at = 0; at + 36 <= seg.size();) {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(seg[at + 32 + i])); };
        const uint32_t size = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
        if (at + 36 + size > seg.size()) break;
        chunks.emplace_back(seg.substr(at, 32), seg.substr(at + 36, size));
        at += 36 + size;
      }
    }
    return chunks;
  }
  void Install(const std::vector<Entry>& entries) {
    for (const auto& e : entries) fixture::WriteFile(game / fixture::FsPath(e.path), e.content);
  }
  bool AreaGone() const { return !fs::exists(game / ".~stage:chunks"); }
  // Serves now through a static nginx for a run that must go through
  // without a word, leaving the client, no stage and no resume area; what
  // the server sent.
  Sent UpdateTo(const std::vector<Entry>& now) {
    Serve(now);
    chunkfix::StaticNginx nginx(server.path());
    EXPECT_EQ(Run(nginx.Url()), RunOutcome::Updated) << (Boxes().empty() ? "" : Utf16ToUtf8(Boxes()[0].text));
    EXPECT_TRUE(Boxes().empty());
    ExpectClient(now);
    EXPECT_EQ(StagingFilesIn(game.path()), 0u);
    EXPECT_TRUE(AreaGone()) << "the resume area is given back after the commit";
    return Count(nginx.Take());
  }
  uint64_t AreaBytes() const {
    uint64_t n = 0;
    if (fs::exists(game / ".~stage:chunks"))
      for (const auto& e : fs::directory_iterator(game / ".~stage:chunks")) n += e.file_size();
    return n;
  }
};

TEST_F(ChunkUpdateTest, PatchesFetchOnlyWhatChanged) {
  const std::string mid = "data\\big.pak";
  struct Row {
    const char* name;
    bool installOld;
    std::function<void(std::vector<Entry>&)> change;
    uint64_t maxFetched;  // bytes of pack replies, headers included
    bool reuse = true;    // the updated files' content is partly here
    bool listInstalled = false;  // the old list's copy lies beside data.dat
  };
  const std::vector<Row> rows = {
      {"fresh install", false, [](std::vector<Entry>&) {}, UINT64_MAX, false},
      {"overwrite 64 KiB", true,
       [&](std::vector<Entry>& v) { Find(v, mid)->content.replace(kBig / 2, 65536, fixture::Content(65536, 77)); },
       900u << 10},
      {"insert 100 KiB", true,
       [&](std::vector<Entry>& v) { Find(v, mid)->content.insert(kBig / 3, fixture::Content(100000, 78)); }, 900u << 10},
      {"delete 100 KiB", true, [&](std::vector<Entry>& v) { Find(v, mid)->content.erase(kBig / 3, 100000); }, 700u << 10},
      // The big file's content moves to a new name and the old name gets
      // new content: only the new content is fetched.
      {"moved file", true,
       [&](std::vector<Entry>& v) {
         v.push_back(MakeEntry("data\\moved.pak", Find(v, mid)->content, 2.0));
         Find(v, mid)->content = fixture::Content(kBig, 99);
       },
       kBig + (300u << 10)},
      // A copy of a current file: nothing of it is fetched.
      {"duplicated content", true,
       [&](std::vector<Entry>& v) { v.push_back(MakeEntry("data\\copy.pak", Find(v, mid)->content, 2.0)); }, 0},
      // The big file goes under a new name and the list drops the old one:
      // the file still at the old name, known from the installed list's
      // copy, gives its content.
      {"renamed away", true,
       [&](std::vector<Entry>& v) {
         v.push_back(MakeEntry("data\\renamed.pak", Find(v, mid)->content, 2.0));
         v.erase(v.begin() + (Find(v, mid) - v.data()));
       },
       64u << 10, true, true},
      {"small file changed", true,
       [](std::vector<Entry>& v) { v[40].content = fixture::Content(v[40].content.size(), 555); }, 600u << 10, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    if (row.installOld) Install(Base());
    if (row.listInstalled) {
      Serve(Base());
      fs::copy_file(server / "files.xml", game / "files.installed.xml");
    }
    const std::vector<Entry> now = With(row.change);
    const Sent s = UpdateTo(now);
    EXPECT_EQ(s.classic, 0u) << "nothing came through the .bz2 path";
    if (row.maxFetched == UINT64_MAX) {
      EXPECT_GE(s.packBytes, store.packBytes);
      EXPECT_LE(s.packBytes, store.packBytes + store.packBytes / 10);
      EXPECT_LE(s.packRequests, 8u) << "neighbouring chunks are fetched together";
    } else {
      EXPECT_LE(s.packBytes, row.maxFetched);
    }
    // The count says what was reused.
    const auto counts = fe->downloadStatus.Captions();
    const bool reuseShown = std::any_of(counts.begin(), counts.end(),
                                        [](const std::u16string& c) { return c.find(u"already here") != std::u16string::npos; });
    EXPECT_EQ(reuseShown, row.reuse);
  }
}

// A patch after an install by the launcher: the old copy's chunks are
// taken from the index kept beside the installed list instead of cutting
// the copy again. An old copy that is no longer what that index says is
// built again from a real cut, without a word to the player.
TEST_F(ChunkUpdateTest, APatchTakesTheOldCopyFromTheInstalledIndex) {
  const std::string big = "data\\big.pak";
  const fs::path oldCopy = game / "data" / "big.pak";
  const fs::path kept = game / "files.installed.idx";
  std::vector<Entry> now = Base();
  Find(now, big)->content.replace(kBig / 2, 65536, fixture::Content(65536, 77));
  Find(now, big)->timestamp = 2.0;
  struct Row {
    const char* name;
    std::function<void()> spoil;
    uint64_t maxFetched;
  };
  const std::vector<Row> rows = {
      {"as installed", [] {}, 900u << 10},
      // The bytes a player's tool changed lie in chunks the patch keeps: the
      // index places them there, the file built from it fails its check.
      {"changed in place since, same size", [&] {
         std::string bytes = fixture::ReadFile(oldCopy);
         bytes.replace(kBig / 4, 65536, fixture::Content(65536, 123));
         fixture::WriteFile(oldCopy, bytes);
       },
       1700u << 10},
      {"shorter since", [&] { fs::resize_file(oldCopy, kBig - 1000); }, 1200u << 10},
      {"kept index altered", [&] {
         std::string idx = fixture::ReadFile(kept);
         idx[idx.size() / 2] ^= 1;
         fixture::WriteFile(kept, idx);
       },
       900u << 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    UpdateTo(Base());
    EXPECT_EQ(fixture::ReadFile(kept), fixture::ReadFile(server / store.indexPath)) << "the installed list's index is kept";
    row.spoil();
    EXPECT_LE(UpdateTo(now).packBytes, row.maxFetched);
    EXPECT_EQ(fixture::ReadFile(kept), fixture::ReadFile(server / store.indexPath)) << "the new list's index is kept";
  }
}

// The plan takes an old copy as the installed index describes it, without
// reading it: a copy of the right size whose bytes say nothing (zeros) still
// gives every chunk the index places in it. Without that index the copy is
// cut, and nothing in it is found.
TEST_F(ChunkUpdateTest, ThePlanTakesAnOldCopyOfTheInstalledSizeUnread) {
  const std::vector<Entry> old = Base();
  std::vector<Entry> now = Base();
  Find(now, "data\\big.pak")->content.insert(kBig / 3, fixture::Content(100000, 78));
  auto indexOf = [&](const std::vector<Entry>& entries) {
    Serve(entries);
    const std::string bytes = fixture::ReadFile(server / store.indexPath);
    return ReadIndex(chunkfix::Bytes(bytes), store.indexPath);
  };
  const Index installed = indexOf(old), index = indexOf(now);
  fixture::WriteFile(game / "data" / "big.pak", std::string(kBig, '\0'));
  WorkList list(1);
  list[0].path = u"data\\big.pak";
  list[0].size = 1;
  list[0].unpacked = static_cast<int64_t>(Find(now, "data\\big.pak")->content.size());
  list.push_back(File());
  int err = 0;
  const GameFolder folder(game.path().string(), err);
  ASSERT_TRUE(folder.Valid());
  for (const bool withInstalled : {true, false}) {
    SCOPED_TRACE(withInstalled ? "with the installed index" : "without it");
    ResumeArea area(folder);
    ASSERT_TRUE(area.Open(err));
    ChunkPlan plan;
    std::string problem;
    ASSERT_TRUE(MakeChunkPlan(index, list, folder, area, {}, withInstalled ? &installed : nullptr, plan, problem)) << problem;
    if (withInstalled) {
      EXPECT_GE(plan.reusedBytes, kBig - (600u << 10));
      EXPECT_LE(plan.fetchBytes, 700u << 10);
    } else {
      EXPECT_EQ(plan.reusedBytes, 0u);
    }
  }
}

// Serves the root's files with ranges (single and multipart) like a static
// server, one request per connection, with a fault chosen per request.
enum class Fault { None, WrongBytes, Status404, Stall, Refuse503 };

class StoreServer {
 public:
  using Choose = std::function<Fault(const std::string& path, uint64_t packBytesSoFar)>;
  StoreServer(fs::path root, Choose choose)
      : root_(std::move(root)),
        choose_(std::move(choose)),
        server_([this](const testsrv::Request& r) { return Answer(r); },
                [this](const testsrv::Request& r, testsrv::Connection& c) { return Stream(r, c); }) {}
  std::string Url() const { return server_.Url(); }
  uint64_t PackBytes() const { return packBytes_; }
  size_t IndexRequests() const { return indexRequests_; }
  std::vector<testsrv::Request> Requests() const { return server_.Requests(); }

 private:
  bool Stream(const testsrv::Request& r, testsrv::Connection& c) {
    if (choose_(r.path, packBytes_) != Fault::Stall) return false;
    // Holds the connection open without a byte until the client goes.
    while (!c.Gone(50)) {
    }
    return true;
  }
  std::string Answer(const testsrv::Request& r) {
    if (r.method == "POST") return ServeLikeDownloadPhp(root_, r);
    const std::string rel = r.path.substr(1);
    if (rel.starts_with("store/index/")) ++indexRequests_;
    const Fault fault = choose_(r.path, packBytes_);
    if (fault == Fault::Refuse503) return testsrv::LoopbackServer::Response(503, "busy");
    if (fault == Fault::Status404 || !fs::is_regular_file(root_ / rel)) return testsrv::LoopbackServer::Response(404, "Not Found");
    std::string data = fixture::ReadFile(root_ / rel);
    if (fault == Fault::WrongBytes)
      for (size_t i = 0; i < data.size(); i += 999) data[i] = static_cast<char>(data[i] ^ 0x20);
    std::vector<std::pair<uint64_t, uint64_t>> spans = testsrv::RequestedRanges(r.head);
    if (spans.empty()) return testsrv::LoopbackServer::Response(200, data);
    for (auto& span : spans) span.second = std::min<uint64_t>(span.second, data.size());
    const testsrv::RangeReply reply = testsrv::ReplyWithRanges(data, spans, spans.size() > 1, "B0undary");
    if (rel.starts_with("store/packs/")) packBytes_ += reply.body.size();
    return reply.Text();
  }

  fs::path root_;
  Choose choose_;
  std::atomic<uint64_t> packBytes_{0};
  std::atomic<size_t> indexRequests_{0};
  testsrv::LoopbackServer server_;
};

bool IsPack(const std::string& path) { return path.starts_with("/store/packs/"); }

TEST_F(ChunkUpdateTest, WrongOrMissingChunksAreNeverInstalled) {
  const std::vector<Entry> old = Base();
  const std::vector<Entry> now = With([](std::vector<Entry>& v) { v[0].content = fixture::Content(kBig, 42); });
  struct Row {
    const char* name;
    StoreServer::Choose choose;
    const char* says;  // in the failure's message; "" when the run succeeds
  };
  std::atomic<int> wrongOnce{0};
  const std::vector<Row> rows = {
      {"wrong bytes once: refused, fetched again", [&](const std::string& p, uint64_t) {
         return IsPack(p) && wrongOnce++ == 0 ? Fault::WrongBytes : Fault::None;
       }, ""},
      {"wrong bytes always", [](const std::string& p, uint64_t) { return IsPack(p) ? Fault::WrongBytes : Fault::None; },
       "does not match its name"},
      {"pack missing", [](const std::string& p, uint64_t) { return IsPack(p) ? Fault::Status404 : Fault::None; },
       "HTTP status 404"},
      {"server busy", [](const std::string& p, uint64_t) { return IsPack(p) ? Fault::Refuse503 : Fault::None; },
       "HTTP status 503"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    Install(old);
    Serve(now);
    StoreServer srv(server.path(), row.choose);
    Run(srv.Url());
    if (std::string(row.says).empty()) {
      EXPECT_EQ(outcome, RunOutcome::Updated);
      ExpectClient(now);
      continue;
    }
    ExpectFailedStage();
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string text = Utf16ToUtf8(Boxes()[0].text);
    EXPECT_EQ(text.rfind("data\\big.pak\n", 0), 0u) << text;
    EXPECT_NE(text.find(row.says), std::string::npos) << text;
    EXPECT_NE(text.find(srv.Url() + "store/packs/"), std::string::npos) << "names the address: " << text;
    ExpectClient(old);  // the old file is kept
    EXPECT_EQ(StrayStages(), 0u);
    // Whatever the area keeps matches its name.
    for (const auto& [id, bytes] : AreaChunks()) {
      const auto sha = chunkfix::Sha(chunkfix::Bytes(bytes));
      EXPECT_EQ(std::string(sha.begin(), sha.end()), id);
    }
  }
}

// The player gets the update either way; the operator running the launcher
// from a console is told why the store went unused, naming what to mend.
TEST_F(ChunkUpdateTest, AListWhoseIndexIsAbsentOrAlteredIsServedTheOldWay) {
  const std::vector<Entry> now = Base(300000);
  struct Row {
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> told;  // pieces of the one notice; none: no notice
    bool namesIndexAddress = false;
  };
  const auto editList = [&](const std::string& pattern, const std::string& with) {
    std::string xml = fixture::ReadFile(server / "files.xml");
    xml = std::regex_replace(xml, std::regex(pattern), with);
    fixture::WriteFile(server / "files.xml", xml);
  };
  const std::vector<Row> rows = {
      {"index missing", [&] { fs::remove(server / store.indexPath); },
       {"could not be fetched", "HTTP status 404", "whole files are fetched instead"}, true},
      {"index altered",
       [&] {
         std::string idx = fixture::ReadFile(server / store.indexPath);
         idx[idx.size() / 2] ^= 1;
         fixture::WriteFile(server / store.indexPath, idx);
       },
       {"its SHA-256 is not the one the update list gives", "whole files are fetched instead"}, true},
      {"index reference malformed", [&] { editList(" indexsha256=\"[^\"]*\"", " indexsha256=\"xyz\""); },
       {"indexsha256 is not 64 lowercase hexadecimal digits", "whole files are fetched instead"}},
      {"no index named (an older server)",
       [&] { editList(" index=\"[^\"]*\" indexsize=\"[^\"]*\" indexsha256=\"[^\"]*\"", ""); },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    Serve(now, true);
    row.spoil();
    StoreServer srv(server.path(), [](const std::string&, uint64_t) { return Fault::None; });
    ASSERT_EQ(Run(srv.Url()), RunOutcome::Updated);
    ExpectClient(now);
    EXPECT_EQ(srv.PackBytes(), 0u);
    bool classic = false;
    for (const auto& r : srv.Requests()) classic |= r.path.ends_with(".bz2") || r.path == "/download.php";
    EXPECT_TRUE(classic);
    EXPECT_TRUE(AreaGone());
    EXPECT_TRUE(Boxes().empty());
    const std::vector<std::u16string> notices = fe->ui.Notices();
    if (row.told.empty()) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    const std::string notice = Utf16ToUtf8(notices[0]);
    if (row.namesIndexAddress) {
      EXPECT_NE(notice.find(srv.Url() + store.indexPath), std::string::npos) << notice;
    }
    for (const std::string& piece : row.told) EXPECT_NE(notice.find(piece), std::string::npos) << notice;
  }
}

// A run cut off half-way (the server stops sending; the player closes the
// launcher, or kill -9), then a run against a healthy server: the chunks
// the first run verified are not fetched again.
TEST_F(ChunkUpdateTest, AnInterruptedRunResumes) {
  const std::vector<Entry> now = With([](std::vector<Entry>& v) {
    v[0].content = fixture::Content(4 * kBig, 5);
  });
  Serve(now);
  const uint64_t half = store.packBytes / 2;
  const std::string bin = BIN_DIR;
  for (const char* how : {"server drops the connection", "kill -9"}) {
    SCOPED_TRACE(how);
    for (const auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    const bool kill = std::string(how) == "kill -9";
    {
      StoreServer cut(server.path(), [&](const std::string& p, uint64_t sent) {
        if (!IsPack(p) || sent < half) return Fault::None;
        return kill ? Fault::Stall : Fault::Refuse503;
      });
      if (kill) {
        fs::copy_file(bin + "/launcher", game / "launcher");
        const pid_t pid = SpawnWithoutDisplay({(game / "launcher").string(), "--console", "--base-url", cut.Url(),
                                               "--game-exe", "game.exe"},
                                              game.path(), "/dev/null", "/dev/null");
        // Until the stall: the area holds what came before it.
        while (AreaBytes() < half / 2 || cut.PackBytes() < half) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
      } else {
        Run(cut.Url());
        ExpectFailedStage();
      }
    }
    EXPECT_GT(AreaBytes(), 0u);
    EXPECT_LE(AreaBytes(), 4 * kBig + (1u << 20)) << "the area holds at most what the update needs";
    chunkfix::StaticNginx nginx(server.path());
    ASSERT_EQ(Run(nginx.Url()), RunOutcome::Updated);
    ExpectClient(now);
    const Sent s = Count(nginx.Take());
    EXPECT_LE(s.packBytes, store.packBytes * 55 / 100) << "of " << store.packBytes;
    EXPECT_TRUE(AreaGone());
  }
}

}  // namespace
