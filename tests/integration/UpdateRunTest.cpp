// Whole update runs against PHP's built-in server with the real download.php.
#include "UpdateRunFixture.h"

using fixture::Entry;

namespace {

std::vector<Entry> Client() {
  return {
      fixture::MakeEntry("readme.txt", "hello\n", 3.0),
      fixture::MakeEntry("data\\maps\\north.map", fixture::Content(40000, 1), 5.0),
      fixture::MakeEntry("data\\Gr\u00fc\u00dfe und Stra\u00dfe.txt", fixture::Content(3000, 2), 4.0),
      // Its .bz2 is above 9437184 bytes: fetched alone.
      fixture::MakeEntry("bin\\game.bin", fixture::Content(9500000, 3), 2.0),
      fixture::MakeEntry("critical.cfg", "cfg=1\n", 1.0, true),
  };
}

void ServeDownloadPhp(const std::filesystem::path& root) {
  std::filesystem::copy_file(std::filesystem::path(SOURCE_DIR) / "server/download.php", root / "download.php");
}

}  // namespace

TEST_F(UpdateRunTest, FirstRunFetchesEverythingThenQuickCheckFetchesOnlyWhatChanged) {
  auto client = Client();
  fixture::Publish(server.path(), client);
  ServeDownloadPhp(server.path());
  testsrv::PhpServer php(server.path());
  using V = std::vector<std::string>;

  ASSERT_EQ(Run(php.Url()), RunOutcome::Updated);
  ExpectClient(client);
  // The big file first, with a GET of its own; the rest in one batch.
  EXPECT_EQ(php.TakeRequests(), (V{"GET /files.xml", "GET /bin/game.bin.bz2", "POST /download.php"}));
  EXPECT_EQ(Status(), u"Download complete, You may start the game");
  EXPECT_EQ(ReadStateFile(StatePath(), 0.0), 5.0);
  EXPECT_TRUE(fe->StartBtn.Enabled());
  EXPECT_TRUE(fe->FullCheckBtn.Enabled());
  EXPECT_EQ(fe->total_progress.Position(), 1);
  EXPECT_EQ(fe->total_progress.Max(), 1);
  EXPECT_EQ(fe->taskbar.States(), (std::vector<TaskbarState>{TaskbarState::Normal, TaskbarState::NoProgress}));
  EXPECT_TRUE(Boxes().empty());

  // Second run: quick check (the stored timestamp is not 0.0) finds nothing.
  const auto before = Mtimes();
  ASSERT_EQ(Run(php.Url()), RunOutcome::Updated);
  EXPECT_EQ(Status(), u"All files are up to date, You may start the game");
  EXPECT_EQ(php.TakeRequests(), (V{"GET /files.xml"}));
  EXPECT_EQ(Mtimes(), before);

  // Third run: one file changed on the server with a newer timestamp; only
  // it is written.
  client[0] = fixture::MakeEntry("readme.txt", "hello again\n", 6.0);
  fixture::Publish(server.path(), client);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite must show in the times
  ASSERT_EQ(Run(php.Url()), RunOutcome::Updated);
  EXPECT_EQ(php.TakeRequests(), (V{"GET /files.xml", "POST /download.php"}));
  ExpectClient(client);
  auto after = Mtimes();
  EXPECT_NE(after["readme.txt"], before.at("readme.txt"));
  after["readme.txt"] = before.at("readme.txt");
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadStateFile(StatePath(), 0.0), 6.0);

  // Full check verifies by content: a damaged file is fetched although its
  // timestamp is old.
  fixture::WriteFile(game.path() / "data/maps/north.map", "damaged");
  ASSERT_EQ(Run(php.Url(), /*fullCheck=*/1), RunOutcome::Updated);
  ExpectClient(client);
}

TEST_F(UpdateRunTest, MissingFileIsAskedForOnceMoreThenReportedWithItsName) {
  auto client = Client();
  client.erase(client.begin() + 3);  // no big file: everything in one batch
  client[1].publishBz2 = false;      // data\maps\north.map is not on the server
  fixture::Publish(server.path(), client);
  ServeDownloadPhp(server.path());
  testsrv::PhpServer php(server.path());

  Run(php.Url());
  ExpectFailedStage();
  // The batch is asked for once more from the missing entry, then given up.
  EXPECT_EQ(php.TakeRequests(),
            (std::vector<std::string>{"GET /files.xml", "POST /download.php", "POST /download.php"}));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], (RecordedBox{u"data\\maps\\north.map\nPath is case-sensitive - try to correct it.",
                                      u"Unable to download...", MsgIcon::Error}));
  EXPECT_FALSE(std::filesystem::exists(game.path() / "data/maps/north.map"));  // nothing half-written stays
  EXPECT_FALSE(std::filesystem::exists(StatePath()));

  // Once the server has it, the next run repairs the client.
  client[1].publishBz2 = true;
  fixture::Publish(server.path(), client);
  ASSERT_EQ(Run(php.Url()), RunOutcome::Updated);
  ExpectClient(client);
}

TEST_F(UpdateRunTest, HashMismatchIsAFailedUpdateThatKeepsTheOldFileAndIsFetchedAgain) {
  auto client = Client();
  client.erase(client.begin() + 3);
  client[0].hash = std::string(32, 'a');  // readme.txt (timestamp 3) cannot match
  fixture::Publish(server.path(), client);
  ServeDownloadPhp(server.path());
  testsrv::PhpServer php(server.path());
  fixture::WriteFile(game.path() / "readme.txt", "the player's copy\n");

  ASSERT_EQ(Run(php.Url()), RunOutcome::NotVerified);
  EXPECT_EQ(Boxes(), (std::vector<RecordedBox>{{u"Hashes mismatch!", u"readme.txt", MsgIcon::Error}}));
  EXPECT_EQ(Status(), u"Could not update files");
  EXPECT_EQ(fixture::ReadFile(game.path() / "readme.txt"), "the player's copy\n");  // the wrong file never lands
  const double recorded = ReadStateFile(StatePath(), 0.0);
  EXPECT_LT(recorded, 3.0);  // below the broken file's timestamp, so quick check will not trust it
  EXPECT_GT(recorded, 2.9);

  ASSERT_EQ(Run(php.Url()), RunOutcome::NotVerified);  // quick check
  EXPECT_TRUE(Downloaded(u"readme.txt"));
  EXPECT_EQ(Boxes().size(), 1u);
}

// A list that never came must not look like a finished update: the bars
// stay empty, and Start is offered only for a game program already there.
TEST_F(UpdateRunTest, ServerThatIsNotThereEndsTheRunWithEmptyBarsAndStartOnlyForAnInstalledGame) {
  const uint16_t port = testsrv::FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (const bool installed : {false, true}) {
    if (installed) fixture::WriteFile(game.path() / "bin/game", "#!/bin/sh\n");
    EXPECT_EQ(Run(url, 0, 0, 0, u"bin\\game"), RunOutcome::ManifestFailed);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
    EXPECT_EQ(Boxes()[0].icon, MsgIcon::Error);
    EXPECT_TRUE(Boxes()[0].text.starts_with(Utf8ToUtf16(url + "files.xml\n")));
    EXPECT_EQ(Status(), u"Could not update files");
    EXPECT_EQ(fe->lblStatus.Tag(), 3);
    EXPECT_EQ(fe->file_progress.Position(), 0);
    EXPECT_EQ(fe->total_progress.Position(), 0);
    EXPECT_EQ(fe->total_progress.Max(), 1);
    EXPECT_EQ(fe->StartBtn.Enabled(), installed) << installed;
    EXPECT_TRUE(fe->FullCheckBtn.Enabled());
  }
}

// A language block too short for the entry the worker asks for: the
// platform's list error ends the run through the exception display, without
// the closing steps.
TEST(UpdateRunTexts, AnEntryPastTheEndOfTheStatusTextsEndsTheRun) {
  RecordingFrontEnd fe;
  std::vector<std::u16string> shortBlock = EnglishStatusTexts();
  shortBlock.resize(8);  // no entry 8, "Downloading updates list"
  fe.texts.Replace(shortBlock);
  double stored = 0;
  TDownloaderThread worker(&stored, &fe.taskbarSlot,
                           fe.Settings(Utf8ToUtf16("http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/")));
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(worker.Outcome(), RunOutcome::Aborted);
  EXPECT_EQ(fe.ui.Exceptions(), std::vector<std::u16string>{u"List index out of bounds (8)"});
  EXPECT_TRUE(fe.ui.Boxes().empty());
  EXPECT_FALSE(fe.StartBtn.Enabled());
  EXPECT_FALSE(fe.FullCheckBtn.Enabled());
}

TEST(UpdateRunAddress, BaseUrlWithoutTrailingSlashEndsTheLauncherWithCodeOne) {
  for (const std::u16string url : {u"http://127.0.0.1/updates", u""}) {
    RecordingFrontEnd fe;
    double stored = 0;
    EXPECT_THROW(TDownloaderThread(&stored, &fe.taskbarSlot, fe.Settings(url)), ProcessExit);
    EXPECT_EQ(fe.ui.ExitCodes(), std::vector<int>{1});
    EXPECT_EQ(fe.ui.Boxes(), (std::vector<RecordedBox>{{u"Address is not ending with \"/\"! (Did you use Packsmith?)",
                                                        u"Error", MsgIcon::Error}}));
  }
}

// Files a new list drops go after an update that went through, but only
// while they are what the previous list installed; a player's own files,
// changed files and a run that did not finish leave everything in place.
TEST_F(UpdateRunTest, FilesTheNewListDropsAreRemovedOnlyWhenStillAsInstalled) {
  auto entry = [](std::string path, std::string content) { return fixture::MakeEntry(path, content, 2.0); };
  const std::vector<fixture::Entry> first{entry("keep.txt", "keep\n"), entry("drop.txt", "drop\n"),
                                          entry("sounds\\a.ogg", "a\n"), entry("changed.txt", "as shipped\n")};
  fixture::Publish(server.path(), first);
  ServeDownloadPhp(server.path());
  testsrv::PhpServer php(server.path());
  ASSERT_EQ(Run(php.Url()), RunOutcome::Updated);
  ExpectClient(first);
  fixture::WriteFile(game.path() / "changed.txt", "the player's edit\n");
  fixture::WriteFile(game.path() / "player.cfg", "mine\n");

  // A run that does not finish removes nothing.
  auto second = std::vector<fixture::Entry>{entry("keep.txt", "keep\n"), entry("new.txt", "new\n")};
  second[1].timestamp = 3.0;
  second[1].publishBz2 = false;
  fixture::Publish(server.path(), second);
  Run(php.Url());
  EXPECT_NE(outcome, RunOutcome::Updated);
  EXPECT_TRUE(std::filesystem::exists(game.path() / "drop.txt"));
  EXPECT_TRUE(std::filesystem::exists(game.path() / "sounds/a.ogg"));

  second[1].publishBz2 = true;
  fixture::Publish(server.path(), second);
  ASSERT_EQ(Run(php.Url()), RunOutcome::Updated);
  ExpectClient(second);
  EXPECT_FALSE(std::filesystem::exists(game.path() / "drop.txt"));
  EXPECT_FALSE(std::filesystem::exists(game.path() / "sounds/a.ogg"));
  EXPECT_EQ(fixture::ReadFile(game.path() / "changed.txt"), "the player's edit\n");
  EXPECT_EQ(fixture::ReadFile(game.path() / "player.cfg"), "mine\n");
  EXPECT_TRUE(Boxes().empty());
}
