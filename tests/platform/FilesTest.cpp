// Single files by path, UTF-8 names, error codes and case folding: the
// same expectations for the POSIX and the Windows side.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Utf.h"

namespace fs = std::filesystem;

namespace {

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

std::string ReadAll(const fs::path& p) {
  int err = 0;
  UniqueFd fd = OpenFileForReading(p, err);
  if (!fd.Valid()) return "<" + ErrorText(err) + ">";
  std::string out;
  char buf[3];  // small pieces: the read loop must not lose or repeat bytes
  for (;;) {
    const int64_t n = FileRead(fd, buf, sizeof buf, err);
    if (n < 0) return "<read failed>";
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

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

  Write(temp, std::string("new\0content", 11));
  int err = 0;
  ASSERT_TRUE(RenameOver(temp, target, err)) << ErrorText(err);
  EXPECT_EQ(ReadAll(target), std::string("new\0content", 11));
  EXPECT_FALSE(fs::exists(temp));

  ASSERT_TRUE(RemoveFile(target, err)) << ErrorText(err);
  EXPECT_FALSE(RemoveFile(target, err));
  EXPECT_TRUE(IsNotFound(err)) << err;
  EXPECT_FALSE(ErrorText(err).empty());
}

TEST(Files, MissingFileAndMissingFolderAreNotFound) {
  TempFolder dir;
  for (const fs::path& p : {dir.path() / "absent", dir.path() / "no-folder" / "absent"}) {
    int err = 0;
    EXPECT_FALSE(OpenFileForReading(p, err).Valid());
    EXPECT_TRUE(IsNotFound(err)) << p << ": " << err;
  }
  int err = 0;
  EXPECT_FALSE(CreateFileForWriting(dir.path() / "no-folder" / "new", err).Valid());
  EXPECT_TRUE(IsNotFound(err)) << err;
}

TEST(Utf, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // A é € 😀
  EXPECT_EQ(Utf8ToUtf16(text), u"A\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
  // One replacement per maximal bad subpart: a cut sequence is one, stray
  // continuation bytes are one each, an encoded surrogate is three.
  EXPECT_EQ(Utf8ToUtf16("x\xe2\x82y"), u"x\uFFFDy");
  EXPECT_EQ(Utf8ToUtf16("x\x80\x80y"), u"x\uFFFD\uFFFDy");
  EXPECT_EQ(Utf8ToUtf16("x\xed\xa0\x80y"), u"x\uFFFD\uFFFD\uFFFDy");
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98"), u"\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xef\xbf\xbdy");
  EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(Process, ExecutablePathNamesThisTest) {
  const fs::path exe = ExecutablePath();
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_NE(PathToUtf8(exe.filename()).find("platform_tests"), std::string::npos);
  const std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\');
  EXPECT_EQ(PathFromUtf8(folder).parent_path(), exe.parent_path());
}

}  // namespace
