// The launcher's own entry in the manifest: nothing happens while it
// matches the running launcher; a failed replacement is reported and the run
// ends with its closing steps. (The replacement itself, which ends the
// process, is shown by the console end-to-end test.)
#include "UpdateRunFixture.h"

using testsrv::LoopbackServer;
using testsrv::Request;

namespace {

// Each test publishes a list from `client` plus a launcher entry, serves it from a loopback server
// and runs one update in the game folder. Whether the published launcher content equals `running`,
// which SetUp writes to disk, decides if a replacement is attempted.
class SelfUpdateTest : public UpdateRunTest {
 protected:
  const std::string running = "the running launcher";
  std::vector<fixture::Entry> client;

  void SetUp() override {
    fixture::WriteFile(game / "launcher", running);
    fixture::Entry e;
    e.path = "readme.txt";
    e.content = "hello\n";
    client.push_back(e);
  }
  // Joins method and path in order of arrival, so one comparison pins the whole traffic: a
  // missing, extra or reordered request fails the test.
  std::vector<std::string> Paths(const LoopbackServer& s) const {
    std::vector<std::string> p;
    for (const auto& r : s.Requests()) p.push_back(r.method + " " + r.path);
    return p;
  }
  // Reads `outcome` and `fe`, so it may be called only once the worker has finished and both
  // belong to that run.
  void ExpectFailedReplacement() const {
    EXPECT_EQ(outcome, RunOutcome::SelfUpdateFailed);
    EXPECT_EQ(Status(), u"Could not update files");
    // The closing steps ran, for a run that did not finish: empty bars, no
    // game program to start, Full check to try again.
    EXPECT_FALSE(fe->StartBtn.Enabled());
    EXPECT_TRUE(fe->FullCheckBtn.Enabled());
    EXPECT_EQ(fe->total_progress.Position(), 0);
    EXPECT_FALSE(std::filesystem::exists(game / "update.sh"));
    EXPECT_FALSE(std::filesystem::exists(game / "readme.txt"));  // no game file was touched
    EXPECT_EQ(fe->ui.TerminateCalls(), 0);
  }
};

}  // namespace

TEST_F(SelfUpdateTest, MatchingLauncherChangesNothing) {
  fixture::Publish(server.path(), client, std::make_pair(std::string("launcher"), running));
  LoopbackServer srv([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  ASSERT_EQ(Run(srv.Url()), RunOutcome::Updated);
  // No GET for launcher.bz2 here: the single POST is for the game file.
  EXPECT_EQ(Paths(srv), (std::vector<std::string>{"GET /files.xml", "POST /download.php"}));
  EXPECT_EQ(fixture::ReadFile(game / "launcher"), running);
  EXPECT_FALSE(std::filesystem::exists(game / "launcher.new"));
  ExpectClient(client);
}

TEST_F(SelfUpdateTest, FailedDownloadsAreReportedAndEndTheRun) {
  const std::string fresh = "a newer launcher";
  // `answer` receives the request and the normal reply to it, and returns either that reply or a
  // staged fault. `boxes` lists the expected message boxes in the order they appear.
  struct Case {
    const char* name;
    std::function<std::string(const Request&, const std::string&)> answer;
    std::vector<RecordedBox> boxes;
  };
  const RecordedBox unable{u"launcher", u"Unable to download...", MsgIcon::Error};
  auto unableBecause = [](const std::u16string& why) {
    return RecordedBox{u"launcher\n" + why, u"Unable to download...", MsgIcon::Error};
  };
  const std::vector<Case> cases{
      {"not on the server",
       [](const Request& r, const std::string& s) {
         // The list passes through untouched in each case, so the run gets as far as the launcher
         // download and only that fails.
         return r.path == "/files.xml" ? s : LoopbackServer::Response(404, "Not found", "text/plain");
       },
       {unableBecause(u"The server answered with HTTP status 404 for …/launcher.bz2")}},
      {"empty body", [](const Request& r, const std::string& s) { return r.path == "/files.xml" ? s : LoopbackServer::Response(200, ""); },
       {unable}},
      {"cut short",
       [](const Request& r, const std::string& s) {
         // With no Content-Length, the closed connection looks like a normal end of the body; only
         // the bz2 stream stopping after 20 bytes shows that data is lacking.
         return r.path == "/files.xml" ? s : LoopbackServer::Unannounced(fixture::Bz2("a newer launcher").substr(0, 20));
       },
       {unableBecause(u"The server's answer ended before the file was complete.")}},
      {"damaged on the server",
       [](const Request& r, const std::string& s) {
         // This is a complete bz2 stream, so unpacking succeeds and only the hash comparison can
         // reject it. That gives two boxes: the mismatch, then the general failure.
         return r.path == "/files.xml" ? s : LoopbackServer::Response(200, fixture::Bz2("tampered launcher"));
       },
       {{u"Hashes mismatch!", u"launcher", MsgIcon::Error}, unable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Publish(server.path(), client, std::make_pair(std::string("launcher"), fresh));
    LoopbackServer srv([&](const Request& r) { return c.answer(r, ServeLikeDownloadPhp(server.path(), r)); });
    Run(srv.Url());
    ExpectFailedReplacement();
    // Must be an ASSERT, since the loop below indexes Boxes() by the expected count.
    ASSERT_EQ(Boxes().size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      // "…" stands for the server's address.
      std::u16string want = c.boxes[i].text;
      if (const size_t at = want.find(u'…'); at != std::u16string::npos) want.replace(at, 1, Utf8ToUtf16(srv.Url()).substr(0, Utf8ToUtf16(srv.Url()).size() - 1));
      EXPECT_EQ(Boxes()[i], (RecordedBox{want, c.boxes[i].caption, c.boxes[i].icon}));
    }
    // A single GET shows that the failed download is not repeated and that the game file is not
    // asked for afterwards.
    EXPECT_EQ(Paths(srv), (std::vector<std::string>{"GET /files.xml", "GET /launcher.bz2"}));
    EXPECT_EQ(fixture::ReadFile(game / "launcher"), running);
    // SetUp runs once for the whole loop, so the cases share one game folder; a leftover here
    // would carry over into the next case. Removing a file that does not exist is no error.
    std::filesystem::remove(game / "launcher.new");
  }
}

TEST_F(SelfUpdateTest, LauncherPathThatCannotBeQuotedSafelyIsRefusedBeforeAnyDownload) {
  fixture::Publish(server.path(), client, std::make_pair(std::string("launcher"), std::string("newer")));
  LoopbackServer srv([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  // The running launcher lives under a name with a line break.
  fe = std::make_unique<RecordingFrontEnd>();
  const auto odd = game / "odd\nfolder";
  std::filesystem::create_directories(odd);
  fixture::WriteFile(odd / "launcher", running);
  fixture::CurrentDir cd(game.path());
  DownloadSettings s = fe->Settings(Utf8ToUtf16(srv.Url()), u"game.exe");
  // Path and folder must both name the odd location, the folder with its closing slash.
  s.launcherPath = (odd / "launcher").string();
  s.launcherFolder = odd.string() + "/";
  double ts = 0;
  TDownloaderThread worker(&ts, &fe->taskbarSlot, s);
  worker.Start();
  worker.WaitFor();
  // ExpectFailedReplacement reads the fixture's member, which this hand-driven run has to fill
  // itself.
  outcome = worker.Outcome();
  ExpectFailedReplacement();
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
  EXPECT_NE(Boxes()[0].text.find(u"would not be safe"), std::u16string::npos);
  EXPECT_EQ(Paths(srv), std::vector<std::string>{"GET /files.xml"});
}

// Uses the base fixture: no launcher is published, so self-update plays no part.
TEST_F(UpdateRunTest, StateFileThatCannotBeWrittenGoesToTheExceptionDisplay) {
  fixture::Entry e;
  e.path = "readme.txt";
  e.content = "hello\n";
  e.timestamp = 4.0;
  fixture::Publish(server.path(), {e});
  // A folder with content where data.dat must go cannot be replaced.
  std::filesystem::create_directories(game / "data.dat/keep");
  LoopbackServer srv([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  fe = std::make_unique<RecordingFrontEnd>();
  fixture::CurrentDir cd(game.path());
  DownloadSettings s = fe->Settings(Utf8ToUtf16(srv.Url()), u"game.exe");
  s.launcherPath = (game / "launcher").string();
  s.launcherFolder = game.path().string() + "/";
  double ts = 0;
  TDownloaderThread worker(&ts, &fe->taskbarSlot, s);
  worker.Start();
  worker.WaitFor();
  // The failure arrives as an exception shown by the front end, not as a message box.
  EXPECT_EQ(worker.Outcome(), RunOutcome::Aborted);
  ASSERT_EQ(fe->ui.Exceptions().size(), 1u);
  EXPECT_NE(fe->ui.Exceptions()[0].find(u"data.dat"), std::u16string::npos) << Utf16ToUtf8(fe->ui.Exceptions()[0]);
  EXPECT_FALSE(fe->StartBtn.Enabled());  // no closing steps
  // Still the starting value, although the installed entry carries 4.0.
  EXPECT_EQ(ts, 0.0);
  // The game file is already in place when saving the state fails, and it stays there.
  EXPECT_EQ(fixture::ReadFile(game / "readme.txt"), "hello\n");
}
