// Single files by path, UTF-8 names, error codes and case folding: the
// same expectations for the POSIX and the Windows side.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>
#include <string>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Utf.h"

namespace fs = std::filesystem;

namespace {

// Exercises the platform's file calls on real files, each test in a TempFolder that is deleted
// when it goes out of scope. Write and ReadAll go through the calls under test, while Names lists
// a folder to show which temporaries remain. The DurableWrite tests follow a replacement through
// its order: create a temporary beside the target, write, Finish, Commit. WriteFileDurably runs
// all of it in one call and reports the failed step; DurableFile lets a test stop in between. The
// last tests cover UTF conversion and the path of the running executable.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("platform-test-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Errors come back as text in angle brackets, so a failed read shows up in the caller's comparison
// with the expected content.
std::string ReadAll(const fs::path& p) {
  int err = 0;
  UniqueFd fd = OpenFileForReading(p, err);
  if (!fd.Valid()) return "<" + ErrorText(err) + ">";
  std::string out;
  char buf[3];  // small pieces: the read loop must not lose or repeat bytes
  for (;;) {
    // A negative count is an error and zero is the end of the file; a short count is normal and
    // the loop goes on.
    const int64_t n = FileRead(fd, buf, sizeof buf, err);
    if (n < 0) return "<read failed>";
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// A failed ASSERT leaves this helper only; the calling test is marked as failed but runs on.
void Write(const fs::path& p, const std::string& text) {
  int err = 0;
  UniqueFd fd = CreateFileForWriting(p, err);
  ASSERT_TRUE(fd.Valid()) << ErrorText(err);
  ASSERT_TRUE(FileWriteAll(fd, text.data(), text.size(), err)) << ErrorText(err);
  ASSERT_TRUE(FileFlush(fd, err)) << ErrorText(err);
  ASSERT_TRUE(FileClose(fd, err)) << ErrorText(err);
}

TEST(Files, WriteReadReplaceAndRemoveUnderAUtf8Name) {
  TempFolder dir;
  const fs::path target = dir.path() / PathFromUtf8("Größe \xd9\x85\xd9\x84\xd9\x81.bin");
  const fs::path temp = dir.path() / PathFromUtf8("next.tmp");
  Write(target, "old content");
  Write(target, "short");  // truncates
  EXPECT_EQ(ReadAll(target), "short");
  EXPECT_EQ(PathToUtf8(target.filename()), "Größe \xd9\x85\xd9\x84\xd9\x81.bin");

  // The length is given because the text holds a zero byte: 3 + 1 + 7 = 11. Without it the string
  // would end after "new".
  Write(temp, std::string("new\0content", 11));
  int err = 0;
  ASSERT_TRUE(RenameOver(temp, target, err)) << ErrorText(err);
  EXPECT_EQ(ReadAll(target), std::string("new\0content", 11));
  EXPECT_FALSE(fs::exists(temp));

  ASSERT_TRUE(RemoveFile(target, err)) << ErrorText(err);
  // The second removal must fail, and as "not found", since the first one already took the file.
  EXPECT_FALSE(RemoveFile(target, err));
  EXPECT_TRUE(IsNotFound(err)) << err;
  EXPECT_FALSE(ErrorText(err).empty());
}

TEST(Files, MissingFileAndMissingFolderAreNotFound) {
  TempFolder dir;
  // Windows has separate error codes for a missing file and a missing folder on the way to it;
  // IsNotFound must accept both.
  for (const fs::path& p : {dir.path() / "absent", dir.path() / "no-folder" / "absent"}) {
    int err = 0;
    EXPECT_FALSE(OpenFileForReading(p, err).Valid());
    EXPECT_TRUE(IsNotFound(err)) << p << ": " << err;
  }
  int err = 0;
  EXPECT_FALSE(CreateFileForWriting(dir.path() / "no-folder" / "new", err).Valid());
  EXPECT_TRUE(IsNotFound(err)) << err;
}

// The names in folder (no paths), sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(PathToUtf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DurableWrite, ReplacesTheTargetAndLeavesOnlyIt) {
  TempFolder dir;
  const fs::path target = dir.path() / PathFromUtf8("d\xc3\xa9mo.dat");
  int err = 0;
  DurableStep step{};
  // Each text is shorter than the one before, down to nothing, so bytes left over from the
  // previous content would show.
  for (const std::string& text : {std::string("first, longer content"), std::string("new\0", 4), std::string()}) {
    ASSERT_TRUE(WriteFileDurably(target, text, std::nullopt, err, step)) << DurableStepVerb(step) << ": " << ErrorText(err);
    EXPECT_EQ(ReadAll(target), text);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"d\xc3\xa9mo.dat"});
  }
}

TEST(DurableWrite, AFailedStepLeavesTheTargetAndNoTemporary) {
  TempFolder dir;
  // A file cannot be renamed over a folder, so this write gets through its earlier steps and fails
  // at the last one.
  fs::create_directories(dir.path() / "folder-in-the-way" / "inside");
  int err = 0;
  DurableStep step{};
  EXPECT_FALSE(WriteFileDurably(dir.path() / "no-folder" / "x", "x", std::nullopt, err, step));
  EXPECT_EQ(step, DurableStep::Create);
  EXPECT_TRUE(IsNotFound(err)) << err;
  EXPECT_FALSE(WriteFileDurably(dir.path() / "folder-in-the-way", "x", std::nullopt, err, step));
  EXPECT_EQ(step, DurableStep::Replace);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"folder-in-the-way"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder-in-the-way" / "inside"));
}

// What a crash left is removed by the next write of the same target; a
// temporary a live writer holds, another target's and other names stay.
TEST(DurableWrite, TheNextWriteRemovesAbandonedTemporariesOnly) {
  TempFolder dir;
  const fs::path target = dir.path() / "state";
  Write(dir.path() / "state.0123456789abcdef.tmp", "abandoned");
  // Near misses of the temporary name: another target, capital digits, too few digits, and no
  // digits at all.
  for (const char* other : {"other.0123456789abcdef.tmp", "state.ABCDEF0123456789.tmp", "state.01234.tmp", "state.tmp"})
    Write(dir.path() / other, "not ours");
  DurableFile live;
  int err = 0;
  // This writer stays open across the next write, so its temporary is in use and must survive the
  // cleanup.
  ASSERT_TRUE(live.Create(target, std::nullopt, err)) << ErrorText(err);
  ASSERT_TRUE(FileWriteAll(live.Fd(), "live", 4, err));
  EXPECT_TRUE(IsDurableTemporaryName(PathToUtf8(live.TemporaryPath().filename())));

  DurableStep step{};
  ASSERT_TRUE(WriteFileDurably(target, "new", std::nullopt, err, step)) << ErrorText(err);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "state.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(live.TemporaryPath()));
  // The target, the four other names and the live temporary; the abandoned one is gone.
  EXPECT_EQ(Names(dir.path()).size(), 6u);

  ASSERT_TRUE(live.Finish(err)) << ErrorText(err);
  ASSERT_TRUE(live.Commit(err)) << ErrorText(err);
  EXPECT_EQ(ReadAll(target), "live");
  // Commit renamed the live temporary over the target, so there is one name less.
  EXPECT_EQ(Names(dir.path()).size(), 5u);
}

TEST(DurableWrite, NameRule) {
  EXPECT_TRUE(IsDurableTemporaryName("files.xml.0123456789abcdef.tmp"));
  EXPECT_TRUE(IsDurableTemporaryName("x.ffffffffffffffff.tmp"));
  // The rule wants a nonempty target name, a dot, exactly 16 lowercase hex digits and ".tmp" at
  // the very end. Each name breaks one part of it, for example 15 digits or a g among them.
  for (const char* name : {".0123456789abcdef.tmp", "x.0123456789abcde.tmp", "x.0123456789abcdeg.tmp",
                           "x.0123456789ABCDEF.tmp", "x.0123456789abcdef.tmp~", "x.0123456789abcdef", "x.tmp"})
    EXPECT_FALSE(IsDurableTemporaryName(name)) << name;
}

#ifndef _WIN32
// A link planted at the target is replaced, never written through; the
// mode asked for is the file's whatever the umask.
TEST(DurableWrite, ALinkAtTheTargetIsReplacedAndTheModeIsExact) {
  TempFolder dir;
  const fs::path target = dir.path() / "entry", victim = dir.path() / "victim";
  Write(victim, "keep");
  fs::create_symlink(victim, target);
  // With this umask a file created as 0754 would end up as 0700, so the exact mode has to be set
  // in spite of it. The old umask is put back before the first assertion, which could otherwise
  // leave the test with it changed.
  const mode_t umask = ::umask(077);
  int err = 0;
  DurableStep step{};
  const bool written = WriteFileDurably(target, "mine", fs::perms(0754), err, step);
  ::umask(umask);
  ASSERT_TRUE(written) << ErrorText(err);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadAll(target), "mine");
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0754));
}

// A writer killed at any point leaves the old content or the new, never a
// mix; the next write leaves no temporary behind.
TEST(DurableWrite, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  enum class KillAt { MidWrite, AfterFlush, AfterCommit };
  // Different letters and lengths, 256 KiB against 2 MiB, make a mix or a cut file unequal to both
  // texts.
  const std::string oldText(1 << 18, 'o'), newText(2 << 20, 'n');
  for (KillAt at : {KillAt::MidWrite, KillAt::AfterFlush, KillAt::AfterCommit}) {
    SCOPED_TRACE(static_cast<int>(at));
    TempFolder dir;
    const fs::path target = dir.path() / "big.bin";
    Write(target, oldText);
    // The child sends one byte through this pipe once it has reached the chosen point, so the kill
    // needs no timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Tells the parent where it stands, then waits to be killed.
      ::close(ready[0]);
      // The child pauses with this object alive and SIGKILL runs no destructors, so the temporary
      // stays behind as after a crash.
      DurableFile file;
      int err = 0;
      bool ok = file.Create(target, std::nullopt, err) && FileWriteAll(file.Fd(), newText.data(), newText.size() / 2, err);
      if (ok && at != KillAt::MidWrite)
        ok = FileWriteAll(file.Fd(), newText.data() + newText.size() / 2, newText.size() / 2, err) && file.Finish(err);
      if (ok && at == KillAt::AfterCommit) ok = file.Commit(err);
      const char said = ok ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the assertion fails instead of hanging.
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // An 'n' means a file call failed in the child. It is checked after the kill and the wait, so
    // the child is not left running.
    ASSERT_EQ(said, 'y');

    EXPECT_EQ(ReadAll(target) == newText, at == KillAt::AfterCommit);
    if (at != KillAt::AfterCommit) {
      EXPECT_EQ(ReadAll(target), oldText);
    }
    // Before the commit the folder holds the target and the orphaned temporary; afterwards the
    // temporary has become the target.
    EXPECT_EQ(Names(dir.path()).size(), at == KillAt::AfterCommit ? 1u : 2u);
    int err = 0;
    DurableStep step{};
    ASSERT_TRUE(WriteFileDurably(target, "after", std::nullopt, err, step)) << ErrorText(err);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"big.bin"});
  }
}
#endif

TEST(Utf, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // A é € 😀
  EXPECT_EQ(Utf8ToUtf16(text), u"A\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
  // One replacement per maximal bad subpart: a cut sequence is one, stray
  // continuation bytes are one each, an encoded surrogate is three.
  EXPECT_EQ(Utf8ToUtf16("x\xe2\x82y"), u"x\uFFFDy");
  EXPECT_EQ(Utf8ToUtf16("x\x80\x80y"), u"x\uFFFD\uFFFDy");
  EXPECT_EQ(Utf8ToUtf16("x\xed\xa0\x80y"), u"x\uFFFD\uFFFD\uFFFDy");
  // Three of the four bytes of an emoji, cut off by the end of the input, are also one bad part.
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98"), u"\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xef\xbf\xbdy");
  EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(Process, ExecutablePathNamesThisTest) {
  const fs::path exe = ExecutablePath();
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  // This depends on the name of the test program: renaming that build target breaks it.
  EXPECT_NE(PathToUtf8(exe.filename()).find("platform_tests"), std::string::npos);
  const std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\');
  // For a path that ends in a separator, parent_path only drops the separator, so this compares
  // the folder itself.
  EXPECT_EQ(PathFromUtf8(folder).parent_path(), exe.parent_path());
}

}  // namespace
