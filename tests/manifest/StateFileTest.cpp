// "data.dat": where it lies, how short and missing files read, and writing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "../update/TestFiles.h"
#include "manifest/StateFile.h"
#include "manifest/VersionFile.h"
#include "platform/Error.h"
#include "platform/Process.h"

namespace {

TEST(StateFilePath, FolderPartOfTheGameExecutable) {
  struct Case {
    const char16_t* gameExe;
    const char* expected;
  };
  for (const Case& c : {Case{u"game.exe", "/opt/launcher/data.dat"},
                        Case{u"bin\\game.exe", "/opt/launcher/bin/data.dat"},
                        Case{u"bin/x64\\game", "/opt/launcher/bin/x64/data.dat"},
                        Case{u"bin\\", "/opt/launcher/bin/data.dat"},
                        Case{u"", "/opt/launcher/data.dat"},
                        Case{u"C:game.exe", "/opt/launcher/C:data.dat"},
                        Case{u"d\u00E9mo\\game", "/opt/launcher/d\xC3\xA9mo/data.dat"}}) {
    EXPECT_EQ(StateFilePath("/opt/launcher/", c.gameExe), c.expected);
  }
  EXPECT_EQ(StateFilePath("/opt/launcher", u"bin\\game"), "/opt/launcher/bin/data.dat");
}

TEST(ReadStateFile, ShortFilesFillTheHighBytesWithZeros) {
  TempDir dir;
  const std::string path = (dir / "data.dat").string();
  EXPECT_EQ(ReadStateFile(path, 12.5), 12.5) << "missing file keeps the default";

  struct Case {
    std::string bytes;
    uint64_t bits;
  };
  const Case cases[] = {
      {"", 0},
      {std::string("\x01\x02\x03", 3), 0x030201},
      {std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8), 0x3FF0000000000000ull},  // 1.0
      {std::string(8, '\0'), 0},
      {std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F" "extra", 13), 0x3FF0000000000000ull},
  };
  for (const Case& c : cases) {
    dir.Write("data.dat", c.bytes);
    EXPECT_EQ(std::bit_cast<uint64_t>(ReadStateFile(path, 99.0)), c.bits) << c.bytes.size() << " bytes";
  }
}

TEST(ReadStateFile, UnreadableFileThrowsNamingIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data.dat");  // exists, cannot be read as a file
  const std::string path = (dir / "data.dat").string();
  try {
    ReadStateFile(path, 0.0);
    FAIL() << "a folder was read as the state file";
  } catch (const LauncherError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(WriteStateFile, WritesEightLittleEndianBytesAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = (dir / "data.dat").string();
  dir.Write("data.dat", "old content, longer than eight bytes");
  for (double v : {1734270000.25, 0.0, -2.5}) {
    WriteStateFile(path, v);
    EXPECT_EQ(ReadWhole(path).size(), 8u);
    EXPECT_EQ(ReadStateFile(path, 7.0), v);
  }
  WriteStateFile(path, 1.0);
  EXPECT_EQ(ReadWhole(path), std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteStateFile, FailureThrowsNamingTheFileAndKeepsTheOldValue) {
  TempDir dir;
  // A missing folder is made (a game program in a subfolder of a fresh
  // install); a file where the folder must be is named in the error.
  const std::string inNewFolder = (dir / "new-folder" / "data.dat").string();
  WriteStateFile(inNewFolder, 2.0);
  EXPECT_EQ(ReadStateFile(inNewFolder, 0.0), 2.0);
  std::ofstream(dir / "a-file") << "x";
  try {
    WriteStateFile((dir / "a-file" / "data.dat").string(), 1.0);
    FAIL();
  } catch (const LauncherError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "a-file").string()), std::string::npos) << e.what();
  }
  // The rename cannot replace a folder: the error names the file and no
  // temporary is left beside it.
  std::filesystem::create_directories(dir / "busy" / "data.dat" / "inside");
  const std::string busy = (dir / "busy" / "data.dat").string();
  try {
    WriteStateFile(busy, 1.0);
    FAIL();
  } catch (const LauncherError& e) {
    EXPECT_NE(std::string(e.what()).find(busy), std::string::npos) << e.what();
  }
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "busy")) ++entries;
  EXPECT_EQ(entries, 1u);

  // A folder that refuses new files; root, and Windows (whose read-only
  // flag on a folder stops nothing), write into it anyway: then no case.
  const std::string path = (dir / "data.dat").string();
  WriteStateFile(path, 5.0);
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (!std::ofstream(dir / "probe")) {
    EXPECT_THROW(WriteStateFile(path, 6.0), LauncherError);
    EXPECT_EQ(ReadStateFile(path, 0.0), 5.0);
  }
  fs::permissions(dir.path(), fs::perms::owner_all);
}

#ifndef _WIN32
// A link planted where a temporary could be named (this process's id was
// the name once) never receives the write, and never becomes the file.
TEST(StateFolderWrites, ALinkAtATemporaryNameIsNeverFollowed) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  ManifestKey key{};
  key.fill(7);
  const Case cases[] = {
      {"data.dat", [](const std::string& p) { WriteStateFile(p, 3.0); }},
      {"manifest.ver", [](const std::string& p) { WriteAcceptedVersion(p, 3); }},
      {"manifest.keys", [&](const std::string& p) { WriteLearnedKeys(p, {key}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto victim = dir.Write("victim", "keep");
    const std::string target = (dir / c.name).string();
    for (const std::string& tail : {"." + std::to_string(CurrentProcessId()) + ".tmp", std::string(".tmp")})
      std::filesystem::create_symlink(victim, target + tail);
    c.write(target);
    EXPECT_EQ(ReadWhole(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
  }
}
#endif

}  // namespace
