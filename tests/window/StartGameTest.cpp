// A fresh install through the window: the game arrives from a real server
// and Start runs it; a game that cannot be run is said so.
#include "FormFixture.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Server {
  fixture::TempDir root;
  std::unique_ptr<testsrv::PhpServer> php;
  explicit Server(const std::vector<fixture::Entry>& client) {
    fixture::Publish(root.path(), client);
    fs::copy_file(fs::path(SOURCE_DIR) / "server/download.php", root.path() / "download.php");
    php = std::make_unique<testsrv::PhpServer>(root.path());
  }
};

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return done();
}

}  // namespace

TEST(StartGame, AFreshInstallsGameRunsWhateverItsPermissionsOnTheServer) {
  // Published without any execute bit: the game program is still committed
  // executable, because Start runs it.
  fixture::Entry game = fixture::MakeEntry("game.exe", "#!/bin/sh\necho started >started.txt\n", 2.0);
  Server server({fixture::MakeEntry("data.pak", "data", 1.0), game});
  Forms f(server.php->Url());
  f.Create();
  ASSERT_TRUE(f.WaitForButtons());
  EXPECT_EQ(f.Status(), u"Download complete, You may start the game");
  EXPECT_TRUE(f.boxes.empty());
  f.fg->StartBtnClick();
  EXPECT_TRUE(f.boxes.empty());
  EXPECT_TRUE(Eventually([&] { return fs::exists(f.Folder() / "started.txt"); }));
}

TEST(StartGame, AGameThatIsMissingOrCannotRunIsSaidSo) {
  Server server({fixture::MakeEntry("data.pak", "data", 1.0)});
  Forms f(server.php->Url());
  f.Create();
  ASSERT_TRUE(f.WaitForButtons());
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    if (present) fixture::WriteFile(f.Folder() / "game.exe", "not a program");  // no execute permission
    f.boxes.clear();
    f.fg->StartBtnClick();
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_TRUE(f.boxes[0].text.starts_with(u"The game could not be started: " + Utf8ToUtf16(f.Folder().string()) +
                                            u"/game.exe\n"));
    EXPECT_EQ(f.boxes[0].caption, u"Error");
    EXPECT_TRUE(f.fg->isVisible() || MainForm != nullptr);  // the launcher stays to repair it
  }
}
