// Local verification on real files: the modes, the end-marker rules, the
// order, expectedTotal and the status it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "Recorders.h"
#include "TestFiles.h"
#include "platform/Files.h"
#include "platform/GameFolder.h"
#include "platform/Utf.h"
#include "update/CheckFiles.h"
#include "manifest/Paths.h"
#include "update/WorkerCore.h"

namespace {

// One row of a test's list: what lies on disk and what the manifest claims, kept apart so that the
// two can disagree.
struct Entry {
  const char16_t* path;
  const char* onDisk;  // nullptr: no file; "<dir>": a folder
  const char* manifestContent;
  bool critical = false, once = false;
  double timestamp = 0.0;
  // Unrelated to the content's length; not zero, because an entry of size 0 ends the scan.
  int64_t size = 10;
};

class CheckFilesTest : public testing::Test {
 protected:
  TempDir dir;
  // Declared after dir because it needs dir's path, and therefore destroyed before the folder is
  // removed.
  CurrentDirGuard cwd{dir.path()};
  RecordingFrontEnd fe;
  double stored = 0.0;
  // Gets pointers to fe's slot and to stored, so both must be declared before it and outlive it.
  WorkerCore worker{fe.Settings(), &fe.taskbarSlot, &stored};

  // Puts the files under dir and returns the matching list in the same order. It removes nothing,
  // so files from an earlier call in the same test stay in place.
  WorkList Build(std::initializer_list<Entry> entries) {
    WorkList list;
    for (const Entry& s : entries) {
      const auto fs = ToFsPath(s.path);
      if (s.onDisk && std::string(s.onDisk) == "<dir>")
        std::filesystem::create_directories(dir / fs);
      else if (s.onDisk)
        dir.Write(fs, s.onDisk);
      // The hash comes from manifestContent, not from onDisk: "stale" on disk against "fresh" here
      // gives a file whose content is wrong.
      File f(s.critical, s.once, s.path, Md5Hex(s.manifestContent), s.size, 0);
      f.timestamp = s.timestamp;
      list.push_back(f);
    }
    return list;
  }

  // An end marker still in the list appears as an empty string, so {"b", ""} means one file to
  // fetch and the marker.
  static std::vector<std::u16string> Paths(const WorkList& list) {
    std::vector<std::u16string> out;
    for (const File& f : list) out.push_back(f.path);
    return out;
  }
};

// One client with every kind of entry, judged in each mode.
TEST_F(CheckFilesTest, ModesDecideWhatIsFetched) {
  const auto entries = {
      Entry{u"missing", nullptr, "m"},
      Entry{u"once-wrong", "stale", "fresh", false, true},
      Entry{u"once-missing", nullptr, "x", false, true},
      Entry{u"crit-ok", "c", "c", true},
      Entry{u"crit-bad", "stale", "c", true, false, 1.0},
      Entry{u"sub\\plain-equal-ts", "p", "p", false, false, 100.0},
      Entry{u"sub\\plain-bad-old", "stale", "p", false, false, 50.0},
      Entry{u"plain-ok-new", "p", "p", false, false, 200.0},
      Entry{u"plain-bad-new", "stale", "p", false, false, 200.0},
      Entry{u"folder", "<dir>", "f"},
  };
  struct Mode {
    const char* name;
    bool quick;
    double stored;
    std::set<std::u16string> fetched;
  };
  // With 100 stored, the quick check goes by timestamp for plain files that exist: 50 and 100 are
  // passed over even where the content is stale, while 200 is fetched even where it is right.
  // Critical files are still judged by content, so crit-bad is fetched despite its timestamp of 1.
  // A once entry is fetched only when missing. Comparisons with NaN are false, so no plain file
  // then counts as old enough to pass over.
  const Mode modes[] = {
      {"by content", false, 100.0,
       {u"missing", u"once-missing", u"crit-bad", u"sub\\plain-bad-old", u"plain-bad-new", u"folder"}},
      {"quick check", true, 100.0,
       {u"missing", u"once-missing", u"crit-bad", u"plain-ok-new", u"plain-bad-new", u"folder"}},
      {"quick check, stored not a number", true, std::numeric_limits<double>::quiet_NaN(),
       {u"missing", u"once-missing", u"crit-bad", u"sub\\plain-equal-ts", u"sub\\plain-bad-old", u"plain-ok-new",
        u"plain-bad-new", u"folder"}},
  };
  for (const Mode& m : modes) {
    // Built anew for each mode, because CheckFiles edits the list in place.
    WorkList list = Build(entries);
    CheckFiles(worker, list, m.quick, m.stored);
    ASSERT_FALSE(list.empty()) << m.name;
    const File& marker = list.back();
    EXPECT_TRUE(marker.path.empty() && marker.size == 0) << m.name;
    // The marker goes before the comparison, so that only real files are summed and matched
    // against the expected set.
    list.pop_back();
    int64_t sum = 0;
    for (const File& f : list) {
      EXPECT_NE(f.size, 0) << m.name;
      sum += f.size;
    }
    const auto paths = Paths(list);
    EXPECT_EQ(std::set<std::u16string>(paths.begin(), paths.end()), m.fetched) << m.name;
    // The set above would hide an entry listed twice; comparing the counts reveals it.
    EXPECT_EQ(paths.size(), m.fetched.size()) << m.name;
    // It is fifth in the built list and the only critical entry that needs fetching, so it must
    // have been moved to the front.
    EXPECT_EQ(list.front().path, u"crit-bad") << m.name << ": critical entries come first";
    // At 10 per entry the first two modes leave six files and a total of 60, the third eight files
    // and 80.
    EXPECT_EQ(worker.expectedTotal, sum) << m.name;
  }
  // Even the folder standing where a file belongs is just listed for fetching, without a message
  // box.
  EXPECT_TRUE(fe.ui.Boxes().empty());
}

TEST_F(CheckFilesTest, StatusAndTotalBarAroundTheScan) {
  WorkList list = Build({Entry{u"a", "a", "a"}, Entry{u"b", nullptr, "b"}, Entry{u"c", "c", "c"}});
  CheckFiles(worker, list, false, 0.0);
  EXPECT_EQ(fe.lblStatus.Captions(), (std::vector<std::u16string>{u"Checking files, please wait...", u""}));
  EXPECT_EQ(fe.lblStatus.Tag(), 1);
  // The bar counts entries, not bytes: its maximum is set once, to 3, although the sizes add up to
  // 30.
  EXPECT_EQ(fe.total_progress.Maxima(), std::vector<int64_t>{3});
  const auto positions = fe.total_progress.Positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 0);
  // Only the bounds are checked, since the test does not rely on the order in which positions are
  // reported.
  for (int64_t p : positions) EXPECT_TRUE(p >= 0 && p <= 3) << p;
  EXPECT_GT(fe.ui.PostCalls(), 0);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"b", u""}));
}

TEST_F(CheckFilesTest, EmptyListStaysEmpty) {
  WorkList list;
  // A leftover value, so that the 0 expected below proves CheckFiles resets the total even with
  // nothing to scan.
  worker.expectedTotal = 99;
  CheckFiles(worker, list, true, 5.0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(worker.expectedTotal, 0);
  EXPECT_EQ(fe.lblStatus.Captions(), (std::vector<std::u16string>{u"Checking files, please wait...", u""}));
}

// With every file correct the list ends up truly empty, not holding a lone end marker.
TEST_F(CheckFilesTest, NothingLeftMeansNoEndMarker) {
  WorkList list = Build({Entry{u"a", "a", "a"}, Entry{u"b", "b", "b", true}});
  CheckFiles(worker, list, false, 0.0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(worker.expectedTotal, 0);
}

// A stop requested before the scan leaves the list as it was: critical b is not moved ahead of a,
// no marker is added, the total keeps its 7 and no status is shown.
TEST_F(CheckFilesTest, StopRequestChangesNothing) {
  WorkList list = Build({Entry{u"a", nullptr, "a"}, Entry{u"b", nullptr, "b", true}});
  worker.RequestStop();
  worker.expectedTotal = 7;
  CheckFiles(worker, list, false, 0.0);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(worker.expectedTotal, 7);
  EXPECT_TRUE(fe.lblStatus.Captions().empty());
}

TEST_F(CheckFilesTest, CriticalEntriesFirstInTheirOrder) {
  WorkList list = Build({Entry{u"p1", nullptr, "x"}, Entry{u"c1", nullptr, "x", true}, Entry{u"p2", nullptr, "x"},
                         Entry{u"c2", nullptr, "x", true}, Entry{u"c3", nullptr, "x", true}});
  CheckFiles(worker, list, false, 0.0);
  const auto paths = Paths(list);
  // Five missing files and the end marker.
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(std::vector<std::u16string>(paths.begin(), paths.begin() + 3),
            (std::vector<std::u16string>{u"c1", u"c2", u"c3"}));
  // Critical entries must keep their list order, but plain ones may come in either order.
  EXPECT_EQ(std::set<std::u16string>(paths.begin() + 3, paths.begin() + 5), (std::set<std::u16string>{u"p1", u"p2"}));
}

// A size-0 entry stops every checker: it is dropped, and what follows it is
// fetched unexamined, even when correct on disk.
TEST_F(CheckFilesTest, SizeZeroEntryEndsTheScan) {
  WorkList list = Build({Entry{u"ok-before", "a", "a", false, false, 0, 5}, Entry{u"empty", "", "", false, false, 0, 0},
                         Entry{u"ok-after", "b", "b", false, false, 0, 7}, Entry{u"missing-after", nullptr, "c", false, false, 0, 3}});
  // ok-before is examined and dropped, and so is the empty entry. ok-after stays although it is
  // correct, giving a total of 7 + 3 = 10.
  CheckFiles(worker, list, false, 0.0);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"ok-after", u"missing-after", u""}));
  EXPECT_EQ(worker.expectedTotal, 10);

  // Critical entries are scanned first, so crit-empty ends the scan before plain-ok is examined
  // although it stands after it. Otherwise plain-ok, with timestamp 0 against the stored 100,
  // would have been passed over.
  WorkList critical = Build({Entry{u"plain-ok", "p", "p", false, false, 0, 4}, Entry{u"crit-empty", "", "", true, false, 0, 0}});
  CheckFiles(worker, critical, true, 100.0);
  EXPECT_EQ(Paths(critical), (std::vector<std::u16string>{u"plain-ok", u""}));
  EXPECT_EQ(worker.expectedTotal, 4);
}

// Enough entries that the checkers really share the list.
TEST_F(CheckFilesTest, ManyEntriesEachJudgedOnce) {
  WorkList list;
  std::set<std::u16string> wrong;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string content(static_cast<size_t>(i) * 37, static_cast<char>('a' + i % 26));
    // Every third file gets an extra "!" that its hash does not cover, which makes 134 of the 400
    // wrong. Number 0 has empty content in the manifest but "!" on disk.
    dir.Write(std::filesystem::path("many") / name, i % 3 == 0 ? content + "!" : content);
    // The size is i + 1 because a 0 for the first entry would end the scan at once. Every seventh
    // entry is critical, so both kinds are mixed.
    list.emplace_back(i % 7 == 0, false, u"many\\" + Utf8ToUtf16(name), Md5Hex(content), i + 1, 0);
    if (i % 3 == 0) wrong.insert(list.back().path);
  }
  CheckFiles(worker, list, false, 0.0);
  ASSERT_FALSE(list.empty());
  list.pop_back();
  const auto paths = Paths(list);
  EXPECT_EQ(std::set<std::u16string>(paths.begin(), paths.end()), wrong);
  EXPECT_EQ(paths.size(), wrong.size());
}

// A name in the game folder that cannot be read as a file (permissions would
// not stop a test run as root; a folder is refused on every system): the box
// names the entry by its manifest path (with "\"), not by the file-system
// path, and gives the system's code.
TEST(FileMd5, UnreadableEntryIsNamedByItsManifestPath) {
  TempDir dir;
  // Makes north.map itself a folder, not just its parents.
  std::filesystem::create_directories(dir / "data/maps/north.map");
  int err = 0;
  const GameFolder folder(dir.path().string(), err);
  ASSERT_EQ(err, 0);
  RecordingWindowThread ui;
  std::array<uint8_t, 16> out{};
  EXPECT_FALSE(FileMd5(folder, u"data\\maps\\north.map", out, ui));
  EXPECT_EQ(ui.Boxes(), (std::vector<RecordedBox>{
                            {u"data\\maps\\north.map", U16(std::to_string(NotARegularFileError())), MsgIcon::None}}));
}

TEST(FileMd5, KnownAnswersAndPiecesAcrossTheBuffer) {
  TempDir dir;
  RecordingWindowThread ui;
  struct Case {
    std::string content;
    std::string md5;
  };
  std::string big(200000, '\0');
  // The pattern repeats every 251 bytes, an odd length, so neighbouring blocks of a power-of-two
  // size differ and a lost or swapped block would change the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  // The first three digests are written out; the last two are computed by Md5Hex from the whole
  // string, to compare with reading the file.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(65536, 'a'), Md5Hex(std::string(65536, 'a'))},
      {big, Md5Hex(big)},
  };
  for (const Case& c : cases) {
    // Each round overwrites the same file, which Write truncates first.
    const auto path = dir.Write("f", c.content);
    std::array<uint8_t, 16> out{};
    ASSERT_TRUE(FileMd5(Utf8ToUtf16(path.string()), out, ui));
    EXPECT_EQ(HexOf(out), c.md5) << c.content.size();
  }
  EXPECT_TRUE(ui.Boxes().empty());
}

TEST(FileMd5, OpenFailureShowsThePathWithErrnoAsCaption) {
  TempDir dir;
  RecordingWindowThread ui;
  const std::u16string path = Utf8ToUtf16((dir / "no such file").string());
  std::array<uint8_t, 16> out{};
  EXPECT_FALSE(FileMd5(path, out, ui));
  // 2 is ENOENT, the code for a file that does not exist.
  EXPECT_EQ(ui.Boxes(), (std::vector<RecordedBox>{{path, u"2", MsgIcon::None}}));
}

}  // namespace
