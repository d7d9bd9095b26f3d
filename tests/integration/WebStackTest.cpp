// A client published to nginx with PHP-FPM (the configuration in
// deploy/nginx), updated by 50 console launchers into 50 game folders at
// the same time: every file right in every folder.
#include <gtest/gtest.h>

#include <map>

#include "ClientFixture.h"
#include "Crowd.h"
#include "RunProgram.h"
#include "WebStack.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = BIN_DIR;
constexpr int kLaunchers = 50;

// 300 small files in nested folders, 2 KiB to 22 KiB each: one batch per launcher.
std::map<std::string, std::string> Client() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    const std::string text = "entry " + std::to_string(i) + " of the client\n";
    std::string content;
    while (content.size() < 2048u + static_cast<size_t>(i % 11) * 2048u) content += text;
    content += fixture::Content(512, static_cast<uint32_t>(i));  // keeps every .bz2 distinct
    files["data/set" + std::to_string(i % 7) + "/file " + std::to_string(i) + ".dat"] = content;
  }
  files["game.exe"] = "the game";
  return files;
}

}  // namespace

TEST(WebStack, FiftyLaunchersUpdateFiftyFoldersAtOnce) {
  const fixture::TempDir client, server, games;
  const auto files = Client();
  for (const auto& [path, content] : files) fixture::WriteFile(client / path, content);
  const auto published = RunProgram({kBin + "/publish", client.path().string(), server.path().string()}, client.path());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  const testsrv::WebStack stack(server.path());

  std::vector<fs::path> folders;
  for (int i = 0; i < kLaunchers; ++i) folders.push_back(games / ("game" + std::to_string(i)));
  // Sanitizer builds run slower: a generous limit.
  for (const crowd::Finished& f : crowd::Run(kBin + "/launcher", folders, stack.Url(), {"--game-exe", "game.exe"})) {
    EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
    EXPECT_NE(f.out.find("Download complete, You may start the game"), std::string::npos) << f.folder << ": " << f.out;
    EXPECT_EQ(crowd::RightFiles(f.folder, files), files.size()) << f.folder;
  }
}
