// Faults staged by a scripted server (and in the game folder): each ends the
// way the update run defines, with its message, and the next run against a
// sound server repairs what was left.
#include "UpdateRunFixture.h"

using testsrv::Connection;
using testsrv::LoopbackServer;
using testsrv::Request;

namespace {

fixture::Entry E(std::string path, std::string content, double timestamp, std::optional<int64_t> size = {}) {
  fixture::Entry e;
  e.path = std::move(path);
  e.content = std::move(content);
  e.timestamp = timestamp;
  e.size = size;
  e.unpacked = true;
  return e;
}

// Small files in one batch; "big.bin" announces more than 9437184 bytes and
// so is fetched alone first.
std::vector<fixture::Entry> Client(bool withBig) {
  std::vector<fixture::Entry> c{E("a.txt", "first\n", 1.0), E("sub\\b.bin", fixture::Content(50000, 7), 2.0),
                                E("sub\\c.txt", fixture::Content(900, 8), 3.0)};
  if (withBig) c.push_back(E("big.bin", fixture::Content(20000, 9), 4.0, 9437185));
  return c;
}

// What the player had before: the same files with other content.
std::string OldContent(const std::string& path) { return "the player's good copy of " + path + "\n"; }

const std::u16string kHint = u"\nPath is case-sensitive - try to correct it.";
const std::u16string kUnable = u"Unable to download...";

bool IsFile(const Request& r) { return r.path != "/files.xml"; }

std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// A batch answer as download.php gives it, with one file's stream replaced.
std::string BatchWith(const Request& r, const std::string& name, const std::string& stream) {
  std::string out;
  for (const auto& n : BatchNames(r)) {
    std::string path = n.substr(0, n.size() - 4);
    for (const auto& e : Client(true))
      if (e.path == path) out += path == name ? stream : fixture::Bz2(e.content);
  }
  return LoopbackServer::Response(200, out);
}

struct Fault {
  const char* name;
  bool big;  // the client has big.bin, fetched alone
  // The faulty answer, given the sound one.
  std::function<std::string(const Request&, const std::string& sound)> answer;
  // For answers that stall or never end: sends them itself (true) or leaves
  // the request to `answer` (false).
  std::function<bool(const Request&, Connection&)> stream;
  RunOutcome outcome;
  std::vector<RecordedBox> boxes;  // a text starting with "…" gives its end only
  const char* untouched;           // a file (manifest path) that must keep the player's old content
  // The server stages a stall: only then may the run's stall limit be short.
  // Other answers keep the normal limit, so a slow machine (the server
  // compressing a reply under a sanitizer) is never taken for a stall.
  bool stalls = false;
};

std::string Sound(const Request&, const std::string& s) { return s; }

// Headers of a 200 answer without a length: the body runs until the end.
const std::string kOpenEnded = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";

std::vector<Fault> Faults() {
  return {
      {"DigestMismatch", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? BatchWith(r, "sub\\b.bin", fixture::Bz2("a tampered program")) : s;
       },
       {}, RunOutcome::NotVerified, {{u"Hashes mismatch!", u"sub\\b.bin", MsgIcon::Error}}, "sub\\b.bin"},
      {"BombAboveTheRecordedSize", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? BatchWith(r, "sub\\b.bin", fixture::Bz2(std::string(8 << 20, 'A'))) : s;
       },
       {}, RunOutcome::Exited,
       {{u"sub\\b.bin\nThe file is larger than the update list says (50000 bytes); its download was stopped.", kUnable,
         MsgIcon::Error}},
       "sub\\b.bin"},
      {"ReplyCutInTheMiddleOfAStream", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Cut(Body(s), Body(s).size() / 2) : s;
       },
       {}, RunOutcome::Exited, {{u"…/download.php)", kUnable, MsgIcon::Error}}, "sub\\b.bin"},
      {"ReplyEndingEarlyWithoutAnnouncedLength", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Unannounced(Body(s).substr(0, Body(s).size() / 2)) : s;
       },
       {}, RunOutcome::Exited,
       {{u"sub\\b.bin\nThe server's answer ended before this file was complete.", kUnable, MsgIcon::Error}}, "sub\\b.bin"},
      {"PlainTextReply", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Response(200, "Service paused", "text/plain") : s;
       },
       {}, RunOutcome::Exited, {{u"Service paused" + kHint, kUnable, MsgIcon::Error}}, "a.txt"},
      {"MaintenancePageOnTheBatch", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Response(503, "<h1>Down for maintenance</h1>", "text/html") : s;
       },
       {}, RunOutcome::Exited,
       {{u"…a.txt\nThe server answered with HTTP status 503 for …/download.php", kUnable, MsgIcon::Error}}, "a.txt"},
      {"ExtraBytesAfterTheLastStream", false,
       [](const Request& r, const std::string& s) { return IsFile(r) ? LoopbackServer::Response(200, Body(s) + "junk") : s; },
       {}, RunOutcome::Exited,
       // The whole chunk is the first message's text: its streams, then "junk".
       {{u"…junk", u"BZ_Error: -2", MsgIcon::None},
        {u"…/download.php\nFailed writing received data to disk/application", kUnable, MsgIcon::Error}},
       nullptr},
      {"StalledServer", false, Sound,
       [](const Request& r, Connection& c) {
         if (!IsFile(r)) return false;
         c.Send(kOpenEnded);
         while (!c.Gone(100)) {
         }
         return true;
       },
       RunOutcome::Exited, {{u"…a.txt\nTimeout was reached (…/download.php)", kUnable, MsgIcon::Error}}, "a.txt", true},
      {"TricklingServer", false, Sound,
       [](const Request& r, Connection& c) {
         if (!IsFile(r)) return false;
         c.Send(kOpenEnded);
         const std::string stream = fixture::Bz2(OldContent("x"));
         for (size_t i = 0; i < stream.size() && !c.Gone(700); ++i) c.Send(stream.substr(i, 1));
         return true;
       },
       RunOutcome::Exited, {{u"…a.txt\nTimeout was reached (…/download.php)", kUnable, MsgIcon::Error}}, "a.txt", true},
      {"SingleFetchErrorPage", true,
       [](const Request& r, const std::string& s) {
         return r.method == "GET" && IsFile(r) ? LoopbackServer::Response(404, "Not here", "text/plain") : s;
       },
       {}, RunOutcome::Exited,
       {{u"…big.bin\nThe server answered with HTTP status 404 for …/big.bin.bz2", kUnable, MsgIcon::Error}}, "big.bin"},
      {"SingleFetchCut", true,
       [](const Request& r, const std::string& s) {
         return r.method == "GET" && IsFile(r) ? LoopbackServer::Cut(Body(s), 30) : s;
       },
       {}, RunOutcome::Exited, {{u"…big.bin\nTransferred a partial file (…/big.bin.bz2)", kUnable, MsgIcon::Error}},
       "big.bin"},
      {"EndlessManifest", false, Sound,
       [](const Request& r, Connection& c) {
         if (IsFile(r)) return false;
         c.Send(kOpenEnded + "<files>");
         const std::string piece = "<file path=\"x\" hash=\"" + std::string(32, '0') + "\"/>" + std::string(4000, ' ');
         while (c.Send(piece) && !c.Gone(0)) {
         }
         return true;
       },
       RunOutcome::ManifestFailed,
       {{u"…/files.xml\nThe update list is larger than 32 MiB; the transfer was stopped.", kUnable, MsgIcon::Error}},
       "a.txt"},
      {"ManifestNotFound", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? s : LoopbackServer::Response(404, "<files><file path=\"a.txt\"/></files>", "text/html");
       },
       {}, RunOutcome::ManifestFailed,
       {{u"…/files.xml\nThe server answered with HTTP status 404 for …/files.xml", kUnable, MsgIcon::Error}}, "a.txt"},
      {"ManifestRedirected", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? s
                          : "HTTP/1.1 302 Found\r\nLocation: http://example.invalid/\r\nContent-Length: 7\r\n"
                            "Connection: close\r\n\r\n<files>";
       },
       {}, RunOutcome::ManifestFailed,
       {{u"…/files.xml\nThe server answered with HTTP status 302 for …/files.xml", kUnable, MsgIcon::Error}}, "a.txt"},
  };
}

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// An expected text with "…" matches any run of characters there.
bool Matches(std::u16string_view text, std::u16string_view pattern) {
  const size_t star = pattern.find(u'…');
  if (star == std::u16string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::u16string_view rest = pattern.substr(star + 1);
  for (size_t at = star; at <= text.size(); ++at)
    if (Matches(text.substr(at), rest)) return true;
  return false;
}

class ServerFault : public UpdateRunTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void ExpectBoxes(const std::vector<RecordedBox>& expected) const {
    const auto actual = Boxes();
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_TRUE(Matches(actual[i].text, expected[i].text))
          << Utf16ToUtf8(actual[i].text.substr(0, 300)) << "\n  does not match\n" << Utf16ToUtf8(expected[i].text);
      EXPECT_EQ(actual[i].caption, expected[i].caption);
      EXPECT_EQ(actual[i].icon, expected[i].icon);
    }
  }
};

}  // namespace

// Every fault leaves the player's files as they were (a file is either its old
// content or its complete, verified new content, never anything else), does
// not report success, and the next run against a sound server repairs.
TEST_P(ServerFault, NeverLeavesAWrongFileNeverReportsSuccessAndTheNextRunRepairs) {
  const Fault& f = GetParam();
  const auto client = Client(f.big);
  fixture::Publish(server.path(), client);
  for (const auto& e : client) fixture::WriteFile(game.path() / fixture::FsPath(e.path), OldContent(e.path));
  WriteStateFile(StatePath(), 0.5);  // every published file is newer
  if (f.stalls) lowSpeedTime = 2;
  {
    LoopbackServer faulty([&](const Request& r) { return f.answer(r, ServeLikeDownloadPhp(server.path(), r)); },
                          f.stream);
    EXPECT_EQ(Run(faulty.Url()), f.outcome);
    EXPECT_EQ(Status(), u"Could not update files");
    EXPECT_EQ(fe->lblStatus.Tag(), 3);
    ExpectBoxes(f.boxes);
  }
  // The state file never claims the file that did not arrive: the next quick
  // check fetches it again.
  double untouchedTimestamp = 1e9;
  for (const auto& e : client)
    if (f.untouched && e.path == f.untouched) untouchedTimestamp = e.timestamp;
  EXPECT_LT(ReadStateFile(StatePath(), 0.0), untouchedTimestamp);
  for (const auto& e : client) {
    const std::string now = fixture::ReadFile(game.path() / fixture::FsPath(e.path));
    EXPECT_TRUE(now == e.content || now == OldContent(e.path)) << e.path;
  }
  if (f.untouched) {
    EXPECT_EQ(fixture::ReadFile(game.path() / fixture::FsPath(f.untouched)), OldContent(f.untouched)) << f.untouched;
  }
  EXPECT_EQ(StagingFilesIn(game.path()), 0u);

  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  ASSERT_EQ(Run(sound.Url()), RunOutcome::Updated);
  EXPECT_TRUE(Boxes().empty());
  ExpectClient(client);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFault, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateRunTest, TargetThatCannotBeCreatedFailsTheStage) {
  const auto client = Client(false);
  fixture::Publish(server.path(), client);
  // A folder where the first file must go: open() refuses it even for root.
  std::filesystem::create_directories(game.path() / "a.txt/inner");
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  Run(sound.Url());
  ExpectFailedStage();
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0], (RecordedBox{(*fe->Settings().StatusTexts)[16], u"21", MsgIcon::Error}));
  EXPECT_EQ(Boxes()[1].text, u"a.txt\nFailed writing received data to disk/application");

  std::filesystem::remove_all(game.path() / "a.txt");
  ASSERT_EQ(Run(sound.Url()), RunOutcome::Updated);
  ExpectClient(client);
}

TEST_F(UpdateRunTest, FolderThatCannotBeCreatedStopsBeforeAnyDownload) {
  const auto client = Client(false);
  fixture::Publish(server.path(), client);
  fixture::WriteFile(game.path() / "sub", "a file where a folder must be");
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  Run(sound.Url());
  ExpectFailedStage();
  EXPECT_EQ(Boxes(), (std::vector<RecordedBox>{{u"sub", u"17", MsgIcon::None}}));
  EXPECT_EQ(sound.Requests().size(), 1u);  // the manifest only
  EXPECT_FALSE(std::filesystem::exists(game.path() / "a.txt"));

  std::filesystem::remove(game.path() / "sub");
  ASSERT_EQ(Run(sound.Url()), RunOutcome::Updated);
  ExpectClient(client);
}

TEST_F(UpdateRunTest, GameFolderThatCannotBeCreatedIsReportedAndTheStageGoesOn) {
  const auto client = Client(false);
  fixture::Publish(server.path(), client);
  fixture::WriteFile(game.path() / "bin", "a file where the game's folder must be");
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  // The files arrive; "data.dat" belongs in that folder too, so making its
  // folder fails and goes to the exception display, naming the folder.
  EXPECT_EQ(Run(sound.Url(), 0, 0, 0, u"bin\\game.exe"), RunOutcome::Aborted);
  EXPECT_EQ(Boxes(), (std::vector<RecordedBox>{{u"Nie utworzono dla run_custom", u"", MsgIcon::Error}}));
  ExpectClient(client);
  ASSERT_EQ(fe->ui.Exceptions().size(), 1u);
  EXPECT_NE(fe->ui.Exceptions()[0].find(u"Cannot create the folder"), std::u16string::npos);
  EXPECT_NE(fe->ui.Exceptions()[0].find(Utf8ToUtf16((game.path() / "bin").string())), std::u16string::npos);
}

// Files the state file claims but the player lost are fetched again. Until
// the run ends well the claim must not cover them: a new file's content is
// not forced to the disk before it takes its name, so after a power loss
// the name may hold less, and a quick check that trusted it would keep it.
TEST_F(UpdateRunTest, MissingFilesFetchedAgainAreNotClaimedUntilTheRunEnds) {
  const auto client = Client(false);
  fixture::Publish(server.path(), client);
  for (const auto& e : client) fixture::WriteFile(game.path() / fixture::FsPath(e.path), e.content);
  WriteStateFile(StatePath(), 5.0);  // claims every published file
  std::filesystem::remove(game.path() / "a.txt");
  std::filesystem::remove(game.path() / "sub" / "b.bin");
  lowSpeedTime = 2;
  {
    // a.txt arrives whole and goes in place; b.bin never ends.
    LoopbackServer stalling([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); },
                            [&](const Request& r, Connection& c) {
                              if (!IsFile(r)) return false;
                              c.Send(kOpenEnded);
                              c.Send(fixture::Bz2(client[0].content));
                              const std::string b = fixture::Bz2(client[1].content);
                              c.Send(b.substr(0, b.size() / 2));
                              while (!c.Gone(100)) {
                              }
                              return true;
                            });
    EXPECT_EQ(Run(stalling.Url()), RunOutcome::Exited);
  }
  ASSERT_EQ(fixture::ReadFile(game.path() / "a.txt"), client[0].content);
  EXPECT_LT(ReadStateFile(StatePath(), 0.0), 1.0);
  // The power went before a.txt's content reached the disk.
  fixture::WriteFile(game.path() / "a.txt", "");
  LoopbackServer sound([&](const Request& r) { return ServeLikeDownloadPhp(server.path(), r); });
  ASSERT_EQ(Run(sound.Url()), RunOutcome::Updated);
  ExpectClient(client);
  EXPECT_GE(ReadStateFile(StatePath(), 0.0), 3.0);  // every file claimed again
}
