// A client published to nginx with PHP-FPM (the configuration in
// deploy/nginx), updated by 50 console launchers into 50 game folders at
// the same time: every file right in every folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "ClientFixture.h"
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

struct Launch {
  pid_t pid = -1;
  fs::path folder, out;
};

Launch Start(const fs::path& folder, const std::string& url) {
  Launch l{-1, folder, folder / "launcher.out"};
  std::vector<std::string> argv{(folder / "launcher").string(), "--console", "--base-url", url, "--game-exe", "game.exe"};
  try {
    l.pid = SpawnWithoutDisplay(argv, folder, l.out.string(), l.out.string());
  } catch (const std::runtime_error&) {
    l.pid = -1;
  }
  return l;
}

}  // namespace

TEST(WebStack, FiftyLaunchersUpdateFiftyFoldersAtOnce) {
  const fixture::TempDir client, server, games;
  const auto files = Client();
  for (const auto& [path, content] : files) fixture::WriteFile(client / path, content);
  const auto published = RunProgram({kBin + "/publish", client.path().string(), server.path().string()}, client.path());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  const testsrv::WebStack stack(server.path());

  std::vector<Launch> launches;
  for (int i = 0; i < kLaunchers; ++i) {
    const fs::path folder = games / ("game" + std::to_string(i));
    fs::create_directories(folder);
    fs::copy_file(kBin + "/launcher", folder / "launcher");
    launches.push_back(Start(folder, stack.Url()));
    ASSERT_GT(launches.back().pid, 0) << "cannot start the launcher in " << folder;
  }

  // Every launcher ends within the time, or is stopped and counted as failed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // sanitizer builds run slower
  std::map<pid_t, int> exitCodes;
  while (exitCodes.size() < launches.size() && std::chrono::steady_clock::now() < until) {
    for (const Launch& l : launches) {
      int status = 0;
      if (!exitCodes.count(l.pid) && ::waitpid(l.pid, &status, WNOHANG) == l.pid)
        exitCodes[l.pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const Launch& l : launches) {
    if (exitCodes.count(l.pid)) continue;
    ::kill(l.pid, SIGKILL);
    ::waitpid(l.pid, nullptr, 0);
    exitCodes[l.pid] = -1;
  }

  for (const Launch& l : launches) {
    const std::string out = fixture::ReadFile(l.out);
    EXPECT_EQ(exitCodes[l.pid], 0) << l.folder << ": " << out;
    EXPECT_NE(out.find("Download complete, You may start the game"), std::string::npos) << l.folder << ": " << out;
    size_t right = 0;
    for (const auto& [path, content] : files)
      right += fs::exists(l.folder / path) && fixture::Md5Hex(fixture::ReadFile(l.folder / path)) == fixture::Md5Hex(content);
    EXPECT_EQ(right, files.size()) << l.folder;
  }
}
