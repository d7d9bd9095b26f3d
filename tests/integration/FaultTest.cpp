// Faults staged by a scripted server (and in the game folder): each ends the
// way the update run defines, with its message, and the next run against a
// sound server repairs what was left.
#include "UpdateRunFixture.h"

using testsrv::LoopbackServer;
using testsrv::Request;

namespace {

fixture::Entry E(std::string path, std::string content, double timestamp, std::optional<int64_t> size = {}) {
  fixture::Entry e;
  e.path = std::move(path);
  e.content = std::move(content);
  e.timestamp = timestamp;
  e.size = size;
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

struct Fault {
  const char* name;
  bool big;  // the fault hits the single fetch of big.bin
  // The faulty answer, given the sound one.
  std::function<std::string(const Request&, const std::string& sound)> answer;
  std::vector<RecordedBox> boxes;
  int requests;  // including files.xml
};

const std::u16string kHint = u"\nPath is case-sensitive - try to correct it.";

bool IsFile(const Request& r) { return r.path != "/files.xml"; }

std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

std::vector<Fault> Faults() {
  const std::u16string unable = u"Unable to download...";
  return {
      {"ReplyCutInTheMiddleOfAStream", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Cut(Body(s), Body(s).size() / 2) : s;
       },
       {{u"sub\\b.bin\nTransferred a partial file", unable, MsgIcon::Error}}, 2},
      {"ReplyEndingEarlyWithoutAnnouncedLength", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Unannounced(Body(s).substr(0, Body(s).size() / 2)) : s;
       },
       {{u"sub\\b.bin\nThe server's answer ended before this file was complete.", unable, MsgIcon::Error}}, 2},
      {"PlainTextReply", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Response(200, "Service paused", "text/plain") : s;
       },
       {{u"Service paused" + kHint, unable, MsgIcon::Error}}, 3},
      {"HttpErrorPage", false,
       [](const Request& r, const std::string& s) {
         return IsFile(r) ? LoopbackServer::Response(500, "<h1>Internal error</h1>", "text/html") : s;
       },
       {{u"<h1>Internal error</h1>" + kHint, unable, MsgIcon::Error}}, 3},
      {"ExtraBytesAfterTheLastStream", false,
       [](const Request& r, const std::string& s) { return IsFile(r) ? LoopbackServer::Response(200, Body(s) + "junk") : s; },
       // The whole chunk is the first message's text: its streams, then "junk".
       {{u"…junk", u"BZ_Error: -2", MsgIcon::None},
        {u"…/download.php\nFailed writing received data to disk/application", unable, MsgIcon::Error}}, 2},
      {"SingleFetchErrorPage", true,
       [](const Request& r, const std::string& s) {
         return r.method == "GET" && IsFile(r) ? LoopbackServer::Response(404, "Not here", "text/plain") : s;
       },
       {{u"big.bin", unable, MsgIcon::Error}}, 2},
      {"SingleFetchCut", true,
       [](const Request& r, const std::string& s) {
         return r.method == "GET" && IsFile(r) ? LoopbackServer::Cut(Body(s), 30) : s;
       },
       {{u"big.bin", unable, MsgIcon::Error}}, 2},
  };
}

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class ServerFault : public UpdateRunTest, public ::testing::WithParamInterface<Fault> {
 protected:
  // An expected text starting with "…" gives only the end of the text.
  void ExpectBoxes(const std::vector<RecordedBox>& expected) const {
    const auto actual = Boxes();
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      RecordedBox want = expected[i];
      if (want.text.starts_with(u"…")) {
        want.text = want.text.substr(1);
        EXPECT_TRUE(actual[i].text.ends_with(want.text)) << Utf16ToUtf8(actual[i].text.substr(actual[i].text.size() - 60));
        want.text = actual[i].text;
      }
      EXPECT_EQ(actual[i], want);
    }
  }
};

}  // namespace

TEST_P(ServerFault, EndsTheStageWithItsMessageAndTheNextRunRepairs) {
  const Fault& f = GetParam();
  const auto client = Client(f.big);
  fixture::Publish(server.path(), client);
  // The client is known up to timestamp 10: the next run is a quick check,
  // which must not trust anything the failed run left behind.
  WriteStateFile(StatePath(), 10.0);
  {
    LoopbackServer faulty([&](const Request& r) { return f.answer(r, ServeLikeDownloadPhp(server.path(), r)); });
    Run(faulty.Url());
    ExpectFailedStage();
    ExpectBoxes(f.boxes);
    EXPECT_EQ(static_cast<int>(faulty.Requests().size()), f.requests);
    EXPECT_EQ(ReadStateFile(StatePath(), 0.0), 10.0);
  }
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
  // The files arrive; "data.dat" belongs in that folder too, so its write
  // then goes to the exception display.
  EXPECT_EQ(Run(sound.Url(), 0, 0, 0, u"bin\\game.exe"), RunOutcome::Aborted);
  EXPECT_EQ(Boxes(), (std::vector<RecordedBox>{{u"Nie utworzono dla run_custom", u"", MsgIcon::Error}}));
  ExpectClient(client);
  ASSERT_EQ(fe->ui.Exceptions().size(), 1u);
  EXPECT_NE(fe->ui.Exceptions()[0].find(u"bin/data.dat"), std::u16string::npos);
}
