// The desktop shortcut: a Desktop Entry file on the user's desktop that
// starts the launcher in its folder with its icon.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Error.h"
#include "window/Misc.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a failed text check can also mean the
// file is absent.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the file is on disk when this
// returns.
void BlockWithFile(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "not a folder";
}

// Gives each test its own folder tree, so CreateDesktopIcon writes to places_ and not to the real
// desktop.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run in parallel apart.
    root_ = fs::temp_directory_path() / ("window-misc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    places_.desktopFolder = root_ / "Desktop";
    // Only named here, not created: the tests rely on the folder being absent until an icon is
    // written.
    places_.iconFolder = root_ / "data" / "icons";
    fs::create_directories(places_.desktopFolder);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Create(const std::u16string& name, const std::vector<uint8_t>& icon = {0x89, 'P', 'N', 'G'}) {
    CreateDesktopIcon(u"/opt/games/Korvale Vestra/launcher", name, u"/opt/games/Korvale Vestra/",
                      u"Play Korvale Vestra", icon, places_);
  }
  fs::path root_;
  DesktopPlaces places_;
};

TEST_F(ShortcutTest, EntryStartsTheLauncherInItsFolderWithItsIcon) {
  Create(u"Korvale Vestra");
  const fs::path entry = places_.desktopFolder / "Korvale Vestra.desktop";
  const std::string text = Read(entry);
  // Searching backwards from position 0 can match only at index 0, so this means "starts with".
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  // Each expected line includes its newline, so extra text after a value fails too.
  for (const char* line : {"Type=Application\n", "Name=Korvale Vestra\n", "Comment=Play Korvale Vestra\n",
                           "Exec=\"/opt/games/Korvale Vestra/launcher\"\n", "Path=/opt/games/Korvale Vestra/\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  const fs::path icon = places_.iconFolder / "Korvale Vestra.png";
  EXPECT_NE(text.find("Icon=" + icon.string() + "\n"), std::string::npos) << text;
  // P is not a hex digit, so the escape ends at 89 and the string is the four bytes Create passes
  // by default.
  EXPECT_EQ(Read(icon), std::string("\x89PNG"));
  EXPECT_NE(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(places_.desktopFolder), fs::directory_iterator()), 1);
}

TEST_F(ShortcutTest, SecondRunRewritesTheOneShortcut) {
  Create(u"Korvale");
  const fs::path entry = places_.desktopFolder / "Korvale.desktop";
  { std::ofstream(entry) << "player's edit"; }
  Create(u"Korvale");
  EXPECT_NE(Read(entry).find("Exec="), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(places_.desktopFolder), fs::directory_iterator()), 1);
}

TEST_F(ShortcutTest, NamesThatCannotBeAFileNameWriteNothing) {
  // Covers the empty name, path separators, control characters and the two dot names. Create must
  // return quietly for each, since an exception would fail the test.
  for (const std::u16string& name : {std::u16string(), std::u16string(u"../evil"), std::u16string(u"a/b"),
                                     std::u16string(u"line\nbreak"), std::u16string(u"tab\t"), std::u16string(u".."),
                                     std::u16string(u".")})
    Create(name);
  EXPECT_TRUE(fs::is_empty(places_.desktopFolder));
  EXPECT_FALSE(fs::exists(places_.iconFolder));
  // Joined to the desktop folder, "../evil" would land one level up, here in root_, where the
  // check on the desktop folder would not see it.
  EXPECT_FALSE(fs::exists(root_ / "evil.desktop"));
}

TEST_F(ShortcutTest, IconThatCannotBeWrittenFailsBeforeTheEntry) {
  // A file where the icon folder should be: no icon can go there, whoever runs.
  BlockWithFile(places_.iconFolder);
  // Only AssertionFailure is caught; any other exception type escapes and fails the test.
  try {
    Create(u"Korvale");
    ADD_FAILURE() << "no error";
  } catch (const AssertionFailure& e) {
    EXPECT_NE(std::string(e.what()).find("Units\\Misc"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 34"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Korvale.png"), std::string::npos) << e.what();
  }
  // The icon has to be written first, so that its failure leaves no entry pointing at a missing
  // picture.
  EXPECT_TRUE(fs::is_empty(places_.desktopFolder));
}

TEST_F(ShortcutTest, MissingDesktopOrNoIconIsNoError) {
  fs::remove_all(places_.desktopFolder);
  EXPECT_NO_THROW(Create(u"Korvale"));
  EXPECT_FALSE(fs::exists(places_.desktopFolder));  // never created
  fs::create_directories(places_.desktopFolder);
  // The braces pass an empty icon explicitly; leaving the argument out would use the default
  // bytes.
  Create(u"Plain", {});
  EXPECT_EQ(Read(places_.desktopFolder / "Plain.desktop").find("Icon="), std::string::npos);
}

// Two layers of escaping add up. Inside the quotes a quote, dollar, backtick or backslash gets a
// backslash, then the string value doubles every backslash. So $ becomes \$ and then \\$, while
// one backslash becomes two and then four. A percent sign is doubled instead, because a single one
// starts a field code.
TEST(DesktopExec, QuotesAndEscapesThePath) {
  struct Case {
    std::string program, value;
  } cases[] = {
      {"/opt/a b/launcher", R"("/opt/a b/launcher")"},
      {R"(/opt/"q"/l)", R"("/opt/\\"q\\"/l")"},
      {"/opt/$HOME`x`/l", R"("/opt/\\$HOME\\`x\\`/l")"},
      {R"(/opt/back\slash/l)", R"("/opt/back\\\\slash/l")"},
      {"/opt/100%/l", R"("/opt/100%%/l")"},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopExecValue(c.program), c.value) << c.program;
}

// Both environment and user-dirs.dirs are changed between calls, so UserDesktopPlaces must read
// them afresh each time.
TEST(DesktopPlacesTest, FollowsUserDirsElseHomeDesktop) {
  const fs::path home = fs::temp_directory_path() / ("window-home-" + std::to_string(::getpid()));
  fs::create_directories(home / "config");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

  // No user-dirs.dirs exists yet, so this is the fallback under HOME.
  EXPECT_EQ(UserDesktopPlaces().desktopFolder, home / "Desktop");
  EXPECT_EQ(UserDesktopPlaces().iconFolder, home / "data" / "icons");
  { std::ofstream(home / "config" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"; }
  // The comment line is skipped and $HOME expands to the test's own home.
  EXPECT_EQ(UserDesktopPlaces().desktopFolder, home / "Schreibtisch");
  { std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/srv/desk top\"\n"; }
  // An absolute path is taken as written, space included.
  EXPECT_EQ(UserDesktopPlaces().desktopFolder, fs::path("/srv/desk top"));

  ::setenv("HOME", oldHome.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(home);
}

}  // namespace
