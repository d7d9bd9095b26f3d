// The game folder as an attacker or an unlucky player leaves it: links that
// lead out of it, a FIFO under a file's name, a second launcher at work.
#include <sys/stat.h>

#include <cstring>

#include "UpdateRunFixture.h"
#include "platform/ByteFeed.h"
#include "platform/Files.h"

using testsrv::Connection;
using testsrv::LoopbackServer;
using testsrv::Request;

namespace {

namespace fs = std::filesystem;

// The link cases put their links and the FIFO at these exact paths ("a.txt", "sub", "crit.cfg"),
// so renaming an entry leaves a case testing nothing. The list writes folders with a backslash;
// FsPath turns an entry's path into one the tests can join to the game folder.
std::vector<fixture::Entry> Client() {
  return {fixture::MakeEntry("a.txt", "new a\n", 1.0), fixture::MakeEntry("sub\\b.txt", "new b\n", 2.0),
          fixture::MakeEntry("crit.cfg", "new crit\n", 3.0, true)};
}

struct LinkCase {
  const char* name;
  // Lays out the game folder; outside is a folder beside it.
  std::function<void(const fs::path& game, const fs::path& outside)> arrange;
  // Handed to Run as it stands; the two cases that plant something at crit.cfg use 1, the others
  // 0.
  uint8_t fullCheck;
  RunOutcome outcome;
  // Compared whole with what the run showed, so an empty list demands that no message box
  // appeared.
  std::vector<RecordedBox> boxes;
};

// Each case plants one obstacle where the client list wants a file or folder. An obstacle in a
// file's own place must be replaced and the run end Updated; a link in a folder's place must end
// the run with a box naming that folder.
std::vector<LinkCase> LinkCases() {
  return {
      {"FileLinkOutIsReplacedNotFollowed",
       [](const fs::path& game, const fs::path& outside) { fs::create_symlink(outside / "secret", game / "a.txt"); }, 0,
       RunOutcome::Updated, {}},
      {"LinkToTheRightContentIsNotTrusted",
       [](const fs::path& game, const fs::path& outside) {
         // Same text as the list's crit.cfg, so a check that read through the link would find
         // nothing to update and leave the link in place.
         fixture::WriteFile(outside / "crit.cfg", "new crit\n");
         fs::create_symlink(outside / "crit.cfg", game / "crit.cfg");
       },
       1, RunOutcome::Updated, {}},
      {"FolderLinkOutStopsTheStage",
       [](const fs::path& game, const fs::path& outside) { fs::create_symlink(outside, game / "sub"); }, 0,
       RunOutcome::Exited, {{u"sub", u"40", MsgIcon::None}}},
      {"FifoUnderAFilesNameNeitherBlocksNorStays",
       [](const fs::path& game, const fs::path&) { ASSERT_EQ(::mkfifo((game / "crit.cfg").c_str(), 0644), 0); }, 1,
       RunOutcome::Updated, {}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LinkCase; without it a failing case is printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class GameFolderLinks : public UpdateRunTest, public ::testing::WithParamInterface<LinkCase> {};

}  // namespace

// Publishes the list, plants the case's obstacle, runs one update, then looks on both sides: the
// outside folder must be as it was, and after an Updated run each listed file must be a real file
// with the published content.
TEST_P(GameFolderLinks, NothingOutsideTheGameFolderIsReadOrWritten) {
  const LinkCase& c = GetParam();
  const auto client = Client();
  fixture::Publish(server.path(), client);
  fixture::TempDir outside;
  // Written before arrange, so that the link to "secret" leads to an existing file whose change
  // would show.
  fixture::WriteFile(outside / "secret", "the player's own file\n");
  c.arrange(game.path(), outside.path());
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });

  EXPECT_EQ(Run(sound.Url(), c.fullCheck), c.outcome);
  EXPECT_EQ(Boxes(), c.boxes);
  EXPECT_EQ(fixture::ReadFile(outside / "secret"), "the player's own file\n");
  // Following the "sub" link would turn sub\b.txt into outside/b.txt.
  EXPECT_FALSE(fs::exists(outside / "b.txt"));
  if (c.outcome == RunOutcome::Updated) {
    for (const auto& e : client) {
      const fs::path p = game.path() / fixture::FsPath(e.path);
      // symlink_status looks at the entry itself. A link to the right content would pass the
      // content check below, so only this line tells it from a real file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << e.path;
      EXPECT_EQ(fixture::ReadFile(p), e.content) << e.path;
    }
  }
  // Holds for the stopped run too: it has to clear its own stages before it ends.
  EXPECT_EQ(StagingFilesIn(game.path()), 0u);
}

// The case name becomes part of the test name, which may hold only letters, digits and
// underscores, so names in LinkCases must have no spaces.
INSTANTIATE_TEST_SUITE_P(Links, GameFolderLinks, ::testing::ValuesIn(LinkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The first launcher runs on its own thread against "slow" and is held in the middle of its
// update; the fixture's Run then plays the second launcher in the same folder against "other".
// Separate servers make it plain which launcher sent a request.
TEST_F(UpdateRunTest, ASecondLauncherInTheSameFolderSaysSoAndTouchesNothing) {
  const auto client = Client();
  fixture::Publish(server.path(), client);
  // Old content gives the first launcher something to fetch, and makes any write by the second one
  // visible while the first is held.
  for (const auto& e : client) fixture::WriteFile(game.path() / fixture::FsPath(e.path), "old\n");
  // The first launcher's batch is held until the second one has tried.
  std::atomic<bool> release{false}, holding{false};
  LoopbackServer slow([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); },
                      [&](const Request& r, Connection& c) {
                        // Only the POST is held. Other requests get false here, so the first
                        // launcher can come as far as asking for its batch.
                        if (r.method != "POST") return false;
                        // Set before the wait, as it tells the test thread that the first launcher
                        // is now in mid-update.
                        holding = true;
                        // Ends on release or once the connection is reported gone, so a test that
                        // stops early doesn't leave this loop waiting for a release that never
                        // comes.
                        while (!release && !c.Gone(20)) {
                        }
                        c.Send(ServeLikeDownloadPhp(server.path(), r));
                        return true;
                      });
  // The thread object gets pointers to firstStored and to this front end's slot. Both are declared
  // before it and so destroyed after it; keep that order.
  RecordingFrontEnd firstFe;
  double firstStored = 0.0;
  std::unique_ptr<TDownloaderThread> first;
  {
    // The current directory is switched just for this block, which lasts until the first launcher
    // is known to be held.
    fixture::CurrentDir cd(game.path());
    DownloadSettings s = firstFe.Settings(Utf8ToUtf16(slow.Url()));
    s.launcherPath = (game.path() / "launcher").string();
    s.launcherFolder = game.path().string() + "/";
    first = std::make_unique<TDownloaderThread>(&firstStored, &firstFe.taskbarSlot, s);
    first->Start();
    // Waits at most 400 times 10 ms, about four seconds, so a launcher that never sends its POST
    // fails the assertion instead of hanging the test.
    for (int i = 0; i < 400 && !holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(holding);
  }
  // Taken while the first launcher is held; the same count after the second one's try shows that
  // it sent nothing to this server.
  const size_t requestsBefore = slow.Requests().size();
  LoopbackServer other([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });

  EXPECT_EQ(Run(other.Url()), RunOutcome::FolderBusy);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(Boxes()[0].text.starts_with(u"Another launcher is already updating the game in " +
                                          Utf8ToUtf16(game.path().string())));
  EXPECT_EQ(Status(), u"Could not update files");
  EXPECT_FALSE(fe->StartBtn.Enabled());  // no game program in the folder
  EXPECT_TRUE(fe->FullCheckBtn.Enabled());
  // The refusal has to come before even the manifest is asked for.
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(slow.Requests().size(), requestsBefore);
  for (const auto& e : client) EXPECT_EQ(fixture::ReadFile(game.path() / fixture::FsPath(e.path)), "old\n");

  // Must come before WaitFor, which would otherwise wait for a launcher whose reply waits for this
  // flag.
  release = true;
  first->WaitFor();
  EXPECT_EQ(first->Outcome(), RunOutcome::Updated);
  ExpectClient(client);
  // Once the first has finished, the folder is free again.
  EXPECT_EQ(Run(other.Url()), RunOutcome::Updated);
}

TEST_F(UpdateRunTest, AnUpdateLargerThanTheFreeSpaceIsRefusedBeforeAnyDownload) {
  auto client = Client();
  fixture::Publish(server.path(), client);
  // The list says the files unpack to a petabyte: no disk here holds that.
  std::string xml = fixture::ReadFile(server.path() / "files.xml");
  // The inserted text is 28 characters long and pushes the "/>" it was put before to at + 28. The
  // step must go beyond that, or the same "/>" is found again and the loop never ends; 40 lands
  // ten characters past it, which must not skip the next "/>".
  for (size_t at = 0; (at = xml.find("/>", at)) != std::string::npos; at += 40)
    xml.insert(at, " unpacked=\"1000000000000000\"");
  fixture::WriteFile(server.path() / "files.xml", xml);
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });

  Run(sound.Url());
  ExpectFailedStage();
  ASSERT_EQ(Boxes().size(), 1u);
  // Three entries of 10^15 bytes make 3 * 10^15, which is 3000000000 MB at 10^6 bytes each. The
  // free space that follows differs from disk to disk, so only the text around it is compared.
  EXPECT_TRUE(Boxes()[0].text.starts_with(u"Not enough free space in " + Utf8ToUtf16(game.path().string()) +
                                          u": the update needs 3000000000 MB, "));
  EXPECT_NE(Boxes()[0].text.find(u" short)."), std::u16string::npos);
  EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
  EXPECT_EQ(sound.Requests().size(), 1u);  // the manifest only
}

namespace {

struct FolderListCase {
  const char* name;
  std::function<void(const fs::path& game, const fs::path& outside)> arrange;
  std::vector<std::string> folders;
  bool ok;
  // Index into folders of the first one that can't be made; those before it must exist afterwards.
  size_t failed;  // when not ok
  int err;
};

}  // namespace

// Lists also name folders whose parent isn't listed, such as "e/f/g" without "e/f", so MakeFolders
// has to make or check the parents on the way. An obstacle at such a parent counts against the
// listed folder that needed it.
TEST(GameFolderMakeFolders, ManyFoldersInOneWalkStopAtTheFirstThatCannotBeMade) {
  auto none = [](const fs::path&, const fs::path&) {};
  const std::vector<FolderListCase> cases = {
      {"NewTree", none, {"a", "a/b", "a/b/c", "a/d", "e", "e/f/g"}, true, 0, 0},
      {"ExistingFoldersAreKept",
       [](const fs::path& game, const fs::path&) { fs::create_directories(game / "a/b"); },
       {"a", "a/b", "a/b/c"}, true, 0, 0},
      {"FileInTheWay", [](const fs::path& game, const fs::path&) {
         fs::create_directories(game / "a");
         fixture::WriteFile(game / "a/b", "x");
       },
       {"a", "a/b", "a/b/c"}, false, 1, EEXIST},
      {"FileInTheWayOfADeeperFolder", [](const fs::path& game, const fs::path&) {
         // "a/f" is not in the list, so the error belongs to "a/f/g" at index 1, with the same
         // EEXIST as for a file at a listed path.
         fs::create_directories(game / "a");
         fixture::WriteFile(game / "a/f", "x");
       },
       {"a", "a/f/g"}, false, 1, EEXIST},
      {"LinkListedItself",
       [](const fs::path& game, const fs::path& outside) { fs::create_symlink(outside, game / "a"); },
       {"a", "a/b"}, false, 0, ELOOP},
      {"LinkOnlyOnTheWay",
       [](const fs::path& game, const fs::path& outside) {
         // "k" exists already and passes as index 0; the link "x" is met only on the way to "x/y",
         // which makes index 1 the failing one.
         fs::create_directories(game / "k");
         fs::create_symlink(outside, game / "x");
       },
       {"k", "x/y"}, false, 1, ELOOP},
      {"DotDotIsNoName", none, {"a", "a/../b"}, false, 1, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir game, outside;
    c.arrange(game.path(), outside.path());
    // Neither -1 here nor 99 below is a result any case expects, so a failure that leaves them
    // unset is noticed.
    int err = -1;
    GameFolder folder(game.path().string(), err);
    ASSERT_TRUE(folder.Valid());
    size_t failed = 99;
    EXPECT_EQ(folder.MakeFolders(c.folders, failed, err), c.ok);
    // With failed = 1 only folders[0] is checked, with 0 none; on success the whole list is.
    const size_t made = c.ok ? c.folders.size() : c.failed;
    for (size_t i = 0; i < made; ++i)
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(game.path() / c.folders[i]))) << c.folders[i];
    if (!c.ok) {
      EXPECT_EQ(failed, c.failed);
      EXPECT_EQ(err, c.err);
    }
    // Going through the link in "LinkListedItself" would have made "b" in here.
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

// Missing folders must not end the cleanup early: the run has to pass over x and still reach z,
// where the leftover stage lies.
TEST_F(UpdateRunTest, StagesAKilledRunLeftGoWhereverTheOtherFoldersAreMissing) {
  // "x" and everything the list places beneath it are missing (the cleanup
  // looks at x once); "z" holds a killed run's stage and a player's file.
  const std::vector<fixture::Entry> client = {fixture::MakeEntry("x\\y\\one.txt", "one\n", 1.0),
                                              fixture::MakeEntry("x\\y\\w\\two.txt", "two\n", 1.0),
                                              fixture::MakeEntry("z\\three.txt", "three\n", 1.0)};
  fixture::Publish(server.path(), client);
  fs::create_directories(game.path() / "z");
  fixture::WriteFile(game.path() / "z" / StagingName("0123456789abcdef"), "half of three");
  fixture::WriteFile(game.path() / "z" / "mine.txt", "the player's own file\n");
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });

  EXPECT_EQ(Run(sound.Url()), RunOutcome::Updated);
  EXPECT_TRUE(Boxes().empty());
  ExpectClient(client);
  EXPECT_EQ(fixture::ReadFile(game.path() / "z" / "mine.txt"), "the player's own file\n");
  // Counts the killed run's stage as well as those this run made.
  EXPECT_EQ(StagingFilesIn(game.path()), 0u);
}

TEST(GameFolderStagingFiles, OnlyStagesGoAndAFolderThatCannotBeOpenedSaysSo) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& outside)> arrange;
    std::string folder;
    // The expected result of RemoveStagingFiles: whether the folder could be opened, not whether a
    // stage was found.
    bool opened;
  };
  const std::string stage = StagingName("0123456789abcdef");
  const std::vector<Case> cases = {
      {"Nested", [&](const fs::path& game, const fs::path&) {
         fs::create_directories(game / "a/b");
         fixture::WriteFile(game / "a/b" / stage, "x");
       }, "a/b", true},
      {"TheGameFolderItself", [&](const fs::path& game, const fs::path&) { fixture::WriteFile(game / stage, "x"); }, "",
       true},
      {"Missing", [](const fs::path&, const fs::path&) {}, "a/b", false},
      {"AFile", [](const fs::path& game, const fs::path&) { fixture::WriteFile(game / "a", "x"); }, "a", false},
      {"ALinkOut", [&](const fs::path& game, const fs::path& outside) {
         // A stage by name, but outside the game folder: it has to survive, which the last check
         // of the loop confirms.
         fixture::WriteFile(outside / stage, "x");
         fs::create_symlink(outside, game / "a");
       }, "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir game, outside;
    c.arrange(game.path(), outside.path());
    fixture::WriteFile(game.path() / "keep.txt", "k");
    int err = -1;
    GameFolder folder(game.path().string(), err);
    ASSERT_TRUE(folder.Valid());
    EXPECT_EQ(folder.RemoveStagingFiles(c.folder), c.opened);
    size_t stages = 0;
    // The iterator doesn't descend into linked folders by default, so the stage behind "ALinkOut"
    // isn't counted here.
    for (const auto& e : fs::recursive_directory_iterator(game.path()))
      stages += IsStagingName(e.path().filename().string()) ? 1 : 0;
    EXPECT_EQ(stages, 0u);
    EXPECT_TRUE(fs::exists(game.path() / "keep.txt"));
    EXPECT_EQ(fs::exists(outside.path() / stage), std::string(c.name) == "ALinkOut");
  }
}

// A large stage goes to the disk past the page cache while its pieces are
// whole pages from page-aligned memory, through the cache otherwise; the
// file is what was written whatever the mix, and it replaces the old one.
TEST(StagedFileWrites, ALargeStageHoldsExactlyItsPiecesWhereverThePageCacheIsLeftOut) {
  constexpr size_t kMiB = 1u << 20;
  struct Piece {
    size_t size;
    size_t misalign;  // bytes past a page boundary where the piece starts in memory
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  // Sizes assume pages of 4096 bytes. In the second case the 1000-byte piece leaves the file 1000
  // bytes past a page, the next two pieces are written from there, and 4096 - 1000 = 3096 bytes
  // bring it back to a boundary for the last one. The third case keeps the file on a boundary and
  // shifts only the memory, by one byte.
  const std::vector<Case> cases = {
      {"whole pages, then a tail", {{4 * kMiB, 0}, {4 * kMiB, 0}, {4 * kMiB, 0}, {4 * kMiB, 0}, {1000, 0}}},
      {"a short piece moves the file off the page boundary",
       {{12 * kMiB, 0}, {1000, 0}, {4 * kMiB, 0}, {4 * kMiB, 0}, {4096 - 1000, 0}, {4 * kMiB, 0}}},
      {"memory off a page", {{12 * kMiB, 0}, {4 * kMiB, 1}, {4 * kMiB, 0}}},
      {"a small file", {{5000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir game;
    fixture::WriteFile(game.path() / "big.pak", "the old content");
    int err = -1;
    GameFolder folder(game.path().string(), err);
    ASSERT_TRUE(folder.Valid());
    StagedFile stage;
    ASSERT_TRUE(stage.Create(folder, "big.pak", false, err));
    std::string expected;
    // Each piece gets its own seed, so pieces swapped or written twice would change the result.
    uint32_t seed = 1;
    for (const Piece& p : c.pieces) {
      // The extra kAlignment bytes leave room to shift the start by misalign. The buffer is gone
      // after this turn, so the stage can't rely on it once Write has returned.
      FeedBuffer memory(p.size + FeedBuffer::kAlignment);
      const std::string bytes = fixture::Content(p.size, seed++);
      char* at = memory.bytes.get() + p.misalign;
      std::memcpy(at, bytes.data(), bytes.size());
      ASSERT_EQ(stage.Write(at, bytes.size(), err), bytes.size()) << ErrorText(err);
      expected += bytes;
    }
    EXPECT_EQ(stage.Written(), expected.size());
    // The stage is marked complete only after its last piece, and before CommitStaged puts it in
    // the old file's place.
    stage.Complete();
    StagedFile* stages[] = {&stage};
    size_t failed = 0;
    ASSERT_TRUE(CommitStaged(stages, failed, err)) << ErrorText(err);
    // A plain comparison in EXPECT_TRUE, as EXPECT_EQ would print both contents of many megabytes
    // on a mismatch.
    EXPECT_TRUE(fixture::ReadFile(game.path() / "big.pak") == expected);
  }
}
