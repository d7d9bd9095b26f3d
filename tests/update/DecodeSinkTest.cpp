// The streaming decode: bzip2 streams fed to DecodeSink in pieces of every
// awkward size become the work list's files, each checked against its hash.
#include <gtest/gtest.h>

#include "../integration/ClientFixture.h"
#include "Recorders.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "update/DecodeSink.h"

namespace {

struct Fed {
  size_t accepted = 0;  // bytes the sink accepted before it refused (or all)
  bool refused = false;
};

class DecodeSinkTest : public ::testing::Test {
 protected:
  fixture::TempDir dir;
  fixture::CurrentDir cd{dir.path()};
  RecordingFrontEnd fe;
  std::unique_ptr<TransferWorker> w;
  WorkList list;

  void SetUp() override {
    DownloadSettings s = fe.Settings();
    s.launcherPath = (dir.path() / "launcher").string();
    s.launcherFolder = dir.path().string() + "/";
    w = std::make_unique<TransferWorker>(s, &fe.taskbarSlot, nullptr);
  }
  // The list (entries then the end marker) and the streams back to back.
  std::string Prepare(const std::vector<std::pair<std::u16string, std::string>>& files) {
    std::string body;
    list.clear();
    for (const auto& [path, content] : files) {
      File f;
      f.path = path;
      const std::string bz = fixture::Bz2(content);
      f.size = static_cast<int64_t>(bz.size());
      const std::string md5 = fixture::Md5Hex(content);
      for (size_t i = 0; i < 16; ++i) f.hash[i] = static_cast<uint8_t>(std::stoi(md5.substr(2 * i, 2), nullptr, 16));
      list.push_back(f);
      body += bz;
    }
    list.push_back(File());
    w->workList = &list;
    w->current = 0;
    w->received = 0;
    w->expectedTotal = static_cast<int64_t>(body.size());
    return body;
  }
  // Feeds data in pieces of the given sizes (the last size repeats).
  Fed Feed(std::string data, std::vector<size_t> pieces) {
    Fed fed;
    size_t at = 0, k = 0;
    while (at < data.size()) {
      const size_t n = std::min(pieces[std::min(k++, pieces.size() - 1)], data.size() - at);
      const size_t r = DecodeSink(data.data() + at, 1, n, w.get());
      if (r != n) {
        fed.refused = true;
        break;
      }
      at += n;
      fed.accepted = at;
    }
    // The transfer ended: what is still being decoded is handed over.
    if (!FinishDecode(*w)) fed.refused = true;
    // As the transfer's caller does: what verified goes in place.
    EXPECT_TRUE(w->CommitCompleted());
    return fed;
  }
  std::string Read(const char* path) const { return fixture::ReadFile(dir / path); }
  size_t StagingFiles() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      n += IsStagingName(e.path().filename().string()) ? 1 : 0;
    return n;
  }
};

TEST_F(DecodeSinkTest, StreamsBackToBackBecomeTheirFilesWhateverThePieceSizes) {
  const std::string a = fixture::Content(200000, 1), b = "tiny", c = fixture::Content(70000, 2);
  for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {7}, {4096}, {65537}, {1u << 30}}) {
    SCOPED_TRACE(pieces[0]);
    std::filesystem::create_directories(dir / "sub");
    const std::string body = Prepare({{u"a.bin", a}, {u"sub\\b.txt", b}, {u"c.bin", c}});
    const Fed fed = Feed(body, pieces);
    EXPECT_FALSE(fed.refused);
    EXPECT_EQ(Read("a.bin"), a);
    EXPECT_EQ(Read("sub/b.txt"), b);
    EXPECT_EQ(Read("c.bin"), c);
    EXPECT_TRUE(fe.ui.Boxes().empty());
    EXPECT_TRUE(w->digestMatched);
    EXPECT_EQ(w->current, 3u);  // on the end marker
    EXPECT_FALSE(w->stage.Active());
    EXPECT_EQ(w->received, body.size());
    // The file bar restarts for each file, against the entry's size;
    // refreshes come once per frame, so a file that passes within one may
    // not show, but the last one always does.
    const std::vector<int64_t> maxima = fe.file_progress.Maxima();
    ASSERT_FALSE(maxima.empty());
    EXPECT_EQ(maxima.back(), list[2].size);
    for (int64_t m : maxima)
      EXPECT_TRUE(m == list[0].size || m == list[1].size || m == list[2].size) << m;
  }
  EXPECT_EQ(fe.total_progress.Position(), static_cast<int64_t>(w->received));
  EXPECT_EQ(fe.downloadStatus.Caption(), u"0 MB of 0 MB (100%)");
}

TEST_F(DecodeSinkTest, PieceEndingExactlyAtAStreamEndOpensTheNextFileAtOnce) {
  const std::string a = "first file", b = "second file";
  const std::string body = Prepare({{u"a.txt", a}, {u"b.txt", b}});
  const size_t firstStream = fixture::Bz2(a).size();
  ASSERT_EQ(DecodeSink(const_cast<char*>(body.data()), 1, firstStream, w.get()), firstStream);
  ASSERT_TRUE(FinishDecode(*w));
  ASSERT_TRUE(w->CommitCompleted());
  EXPECT_EQ(Read("a.txt"), a);
  // The next file is staged already; its target is not touched before it verified.
  EXPECT_TRUE(w->stage.Active());
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
  EXPECT_EQ(fe.lblStatus.Tag(), -4);
  const size_t rest = body.size() - firstStream;
  ASSERT_EQ(DecodeSink(const_cast<char*>(body.data() + firstStream), 1, rest, w.get()), rest);
  ASSERT_TRUE(FinishDecode(*w));
  ASSERT_TRUE(w->CommitCompleted());
  EXPECT_EQ(Read("b.txt"), b);
  EXPECT_EQ(fe.lblStatus.Caption(), u"Downloading b.txt");
}

TEST_F(DecodeSinkTest, AFileThatFailsItsDigestNeverReplacesTheOldOneAndTheNextFileFollows) {
  struct Case {
    const char* name;
    bool md5Wrong, shaWrong;
  };
  for (const Case& c : {Case{"md5", true, false}, Case{"sha256", false, true}}) {
    SCOPED_TRACE(c.name);
    fixture::WriteFile(dir / "a.txt", "the player's good copy");
    std::filesystem::remove(dir / "b.txt");
    fe.ui.Clear();
    w->mismatchedTimestamps.clear();
    const std::string body = Prepare({{u"a.txt", "one"}, {u"b.txt", "two"}});
    if (c.md5Wrong) list[0].hash[0] ^= 1;
    list[0].hasSha256 = true;  // the SHA-256 of "one", or one bit off
    const std::string sha = "7692c3ad3540bb803c020b3aee66cd8887123234ea0c6e7143c0add73ff431ed";
    for (size_t i = 0; i < 32; ++i) list[0].sha256[i] = static_cast<uint8_t>(std::stoi(sha.substr(2 * i, 2), nullptr, 16));
    if (c.shaWrong) list[0].sha256[31] ^= 1;
    list[0].timestamp = 7.5;
    EXPECT_FALSE(Feed(body, {5}).refused);
    EXPECT_EQ(fe.ui.Boxes(), (std::vector<RecordedBox>{{u"Hashes mismatch!", u"a.txt", MsgIcon::Error}}));
    EXPECT_EQ(Read("a.txt"), "the player's good copy");
    EXPECT_EQ(Read("b.txt"), "two");
    EXPECT_EQ(w->mismatchedTimestamps, std::vector<double>{7.5});
    EXPECT_EQ(StagingFiles(), 0u);
  }
}

TEST_F(DecodeSinkTest, OutputBeyondTheRecordedSizeStopsTheStreamAndKeepsTheOldFile) {
  // A bzip2 bomb in miniature: 4 MB of zeros in a few hundred bytes.
  const std::string zeros(4 << 20, '\0');
  for (const int64_t recorded : {int64_t{0}, int64_t{1000}, int64_t{(4 << 20) - 1}}) {
    SCOPED_TRACE(recorded);
    fixture::WriteFile(dir / "a.bin", "old");
    const std::string body = Prepare({{u"a.bin", zeros}});
    list[0].unpacked = recorded;
    EXPECT_TRUE(Feed(body, {4096}).refused);
    EXPECT_EQ(Read("a.bin"), "old");
    EXPECT_NE(w->failureDetail.find(u"larger than the update list says"), std::u16string::npos);
    EXPECT_EQ(StagingFiles(), 0u);
  }
  // Exactly the recorded size is fine.
  const std::string body = Prepare({{u"a.bin", zeros}});
  list[0].unpacked = 4 << 20;
  EXPECT_FALSE(Feed(body, {4096}).refused);
  EXPECT_EQ(Read("a.bin"), zeros);
}

TEST_F(DecodeSinkTest, ExecutableEntriesAndTheGameProgramAreCommittedExecutable) {
  const std::string body = Prepare({{u"tool.sh", "#!/bin/sh\n"}, {u"bin\\game", "game"}, {u"data.txt", "data"}});
  std::filesystem::create_directories(dir / "bin");
  list[0].executable = true;
  w->params.gameExe = u"bin\\game";
  EXPECT_FALSE(Feed(body, {64}).refused);
  int err = 0;
  if (!FilePermissions(OpenFileForReading(dir / "tool.sh", err))) GTEST_SKIP() << "no permission bits on this system";
  auto exec = [&](const char* p) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / p)) << p;
    return (std::filesystem::status(dir / p).permissions() & std::filesystem::perms::owner_exec) !=
           std::filesystem::perms::none;
  };
  EXPECT_TRUE(exec("tool.sh"));
  EXPECT_TRUE(exec("bin/game"));
  EXPECT_FALSE(exec("data.txt"));
}

TEST_F(DecodeSinkTest, TextWhereAStreamMustStartIsKeptQuietlyAndTheFileStaysOpen) {
  const std::string body = Prepare({{u"a.txt", "one"}, {u"b.txt", "two"}});
  const std::string first = fixture::Bz2("one");
  const std::string reply = first + "Missing b.txt.bz2";
  const size_t n = reply.size();
  // The transfer fails in the sink call that met the text, or when the
  // reply has ended and the decoder hands over the rest.
  const bool accepted = DecodeSink(const_cast<char*>(reply.data()), 1, n, w.get()) == n;
  EXPECT_FALSE(FinishDecode(*w) && accepted);
  EXPECT_EQ(w->lastDecodeResult, BZ_DATA_ERROR_MAGIC);
  EXPECT_EQ(w->missingText, reply);  // the whole chunk
  EXPECT_EQ(w->received, first.size());
  EXPECT_TRUE(fe.ui.Boxes().empty());
  EXPECT_TRUE(w->stage.Active());
  EXPECT_EQ(w->current, 1u);
  // A retry of the same entry continues into the open file.
  const std::string retry = fixture::Bz2("two");
  EXPECT_EQ(DecodeSink(const_cast<char*>(retry.data()), 1, retry.size(), w.get()), retry.size());
  ASSERT_TRUE(FinishDecode(*w));
  ASSERT_TRUE(w->CommitCompleted());
  EXPECT_EQ(Read("b.txt"), "two");
}

TEST_F(DecodeSinkTest, TheLaunchersOwnNameIsWrittenBesideItAsNew) {
  struct Case {
    std::u16string path;
    const char* written;
  };
  // Where the file system ignores letter case, "Launcher" is the launcher.
  const char* otherCase = FileNamesIgnoreCase() ? "Launcher.new" : "Launcher";
  for (const Case& c : {Case{u"launcher", "launcher.new"}, Case{u"Launcher", otherCase}}) {
    const std::string body = Prepare({{c.path, "new launcher"}});
    EXPECT_FALSE(Feed(body, {3}).refused);
    EXPECT_EQ(Read(c.written), "new launcher");
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher"));
    std::filesystem::remove(dir / c.written);
  }
}

TEST_F(DecodeSinkTest, TargetsThatCannotBeWrittenFailTheTransfer) {
  // The first file of a stage: the "file in use" text, the system's code as
  // the caption.
  const std::u16string folderInTheWay = U16(std::to_string(FolderInTheWayError()));
  std::filesystem::create_directories(dir / "a.txt/x");
  std::string body = Prepare({{u"a.txt", "one"}});
  EXPECT_TRUE(Feed(body, {100}).refused);
  EXPECT_EQ(fe.ui.Boxes().back(), (RecordedBox{(*fe.Settings().StatusTexts)[16], folderInTheWay, MsgIcon::Error}));

  // A later file: its path, the code as the caption, no icon.
  body = Prepare({{u"b.txt", "two"}, {u"a.txt", "one"}});
  EXPECT_TRUE(Feed(body, {100}).refused);
  EXPECT_EQ(Read("b.txt"), "two");
  EXPECT_EQ(fe.ui.Boxes().back(), (RecordedBox{u"a.txt", folderInTheWay, MsgIcon::None}));

  // A path that would leave the game folder is never opened.
  body = Prepare({{u"..\\escaped.txt", "x"}});
  EXPECT_TRUE(Feed(body, {100}).refused);
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escaped.txt"));
}

TEST_F(DecodeSinkTest, BytesAfterTheLastStreamAreAnError) {
  const std::string body = Prepare({{u"a.txt", "one"}}) + "tail";
  EXPECT_TRUE(Feed(body, {1u << 20}).refused);
  EXPECT_EQ(Read("a.txt"), "one");
  ASSERT_EQ(fe.ui.Boxes().size(), 1u);
  EXPECT_EQ(fe.ui.Boxes()[0].caption, u"BZ_Error: -2");
}

TEST(CountText, MegabytesUpToOneBillionBytesThenGigabytes) {
  struct Case {
    uint64_t received;
    int64_t total;
    const char16_t* text;
  };
  for (const Case& c : {Case{0, 5000000, u"0 MB of 5 MB (0%)"}, Case{2500000, 5000000, u"2 MB of 5 MB (50%)"},
                        Case{1000000000, 2000000000, u"1000 MB of 2.0 GB (50%)"},
                        Case{1000000001, 1000000001, u"1.0 GB of 1.0 GB (100%)"},
                        Case{1000000000, 1000000000, u"1000 MB of 1000 MB (100%)"},
                        Case{10, 0, u"0 MB of 0 MB (0%)"}})
    EXPECT_EQ(CountText(c.received, c.total), c.text) << c.received;
}

TEST(SpeedText, DecimalUnitsWithTheirPrecision) {
  struct Case {
    double speed;
    const char16_t* text;
  };
  for (const Case& c : {Case{0, u"0 B/s"}, Case{999.6, u"1000 B/s"}, Case{1000, u"1 KB/s"}, Case{999999, u"1000 KB/s"},
                        Case{1000000, u"1.0 MB/s"}, Case{12345678, u"12.3 MB/s"}})
    EXPECT_EQ(SpeedText(c.speed), c.text) << c.speed;
}

TEST(Bz2Compress, GivesAStreamTheBzip2LibraryDecodes) {
  for (const std::string& text : {std::string(), std::string("a.txt.bz2*sub\\b.bin.bz2"), fixture::Content(300000, 5)}) {
    const std::string packed = Bz2Compress(text.data(), text.size(), 9, 0, 0);
    EXPECT_EQ(packed.substr(0, 4), "BZh9");
    EXPECT_EQ(fixture::Bunzip(packed), text);
  }
}

}  // namespace
