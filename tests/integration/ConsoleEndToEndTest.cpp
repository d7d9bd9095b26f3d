// The launcher program itself (console front end) against PHP's built-in
// server serving a folder written by the publish tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "ClientFixture.h"
#include "RunProgram.h"
#include "TestServers.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

const std::string kBin = BIN_DIR;

struct ClientFile {
  std::string path;  // "/" separators
  std::string content;
};

std::vector<ClientFile> Client() {
  return {{"readme.txt", "hello\n"},
          {"data/maps/north.map", fixture::Content(70000, 11)},
          {"data/Gr\u00fc\u00dfe und Stra\u00dfe.txt", fixture::Content(5000, 12)},
          {"bin/big.bin", fixture::Content(9500000, 13)}};
}

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  fixture::TempDir client, server, game;
  std::unique_ptr<testsrv::PhpServer> php;

  void SetUp() override {
    for (const auto& f : Client()) fixture::WriteFile(client / f.path, f.content);
    Publish();
    php = std::make_unique<testsrv::PhpServer>(server.path());
    fs::copy_file(kBin + "/launcher", game / "launcher");
  }
  void Publish(const std::vector<std::string>& extra = {}) {
    // Today's path (.bz2 streams, download.php); the chunk store has tests of its own.
    V argv{kBin + "/publish", client.path().string(), server.path().string(), "--no-store"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto r = RunProgram(argv, client.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  V Args() const { return {(game / "launcher").string(), "--console", "--base-url", php->Url(), "--game-exe", "game.exe"}; }
  ProgramResult Launch(V extra = {}) {
    V argv = Args();
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv, game.path());
  }
  void ExpectClientMatches() const {
    for (const auto& f : Client()) {
      if (f.path == "readme.txt") continue;
      EXPECT_EQ(fixture::Md5Hex(fixture::ReadFile(game / f.path)), fixture::Md5Hex(f.content)) << f.path;
    }
  }
};

}  // namespace

TEST_F(ConsoleEndToEnd, UpdatesTheClientThenQuickCheckFetchesNothingThenOnlyTheChangedFile) {
  auto r = Launch();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Download complete, You may start the game"), std::string::npos) << r.out;
  ExpectClientMatches();
  EXPECT_EQ(fixture::ReadFile(game / "readme.txt"), "hello\n");
  ASSERT_EQ(fs::file_size(game / "data.dat"), 8u);
  EXPECT_EQ(php->TakeRequests(), (V{"GET /files.xml", "GET /bin/big.bin.bz2", "POST /download.php"}));

  r = Launch();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("All files are up to date, You may start the game"), std::string::npos) << r.out;
  EXPECT_EQ(php->TakeRequests(), V{"GET /files.xml"});

  fixture::WriteFile(client / "readme.txt", "hello again\n");
  Publish();
  const auto mapTime = fs::last_write_time(game / "data/maps/north.map");
  r = Launch();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fixture::ReadFile(game / "readme.txt"), "hello again\n");
  EXPECT_NE(r.out.find("Downloading readme.txt"), std::string::npos) << r.out;
  EXPECT_EQ(php->TakeRequests(), (V{"GET /files.xml", "POST /download.php"}));
  EXPECT_EQ(fs::last_write_time(game / "data/maps/north.map"), mapTime);
}

// The caller waits on one process throughout: the launcher becomes the
// update script, which becomes the new launcher, whose output arrives before
// the caller's wait ends and whose exit code the caller gets.
TEST_F(ConsoleEndToEnd, NewLauncherReplacesTheRunningOneAndTheCallerGetsItsOutputAndCode) {
  // The "new launcher" is a script that says what it was given and fails.
  const fixture::TempDir fresh;
  const std::string script = "#!/bin/sh\necho \"replaced: $*\"\nexit 6\n";
  fixture::WriteFile(fresh / "launcher", script);
  Publish({"--self", (fresh / "launcher").string(), "--self-name", "launcher"});
  // The script is written beside the launcher, never through a link planted there.
  fixture::WriteFile(fresh / "victim", "keep");
  fs::create_symlink(fresh / "victim", game / "update.sh");

  const auto r = Launch();
  EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
  EXPECT_NE(r.out.find("Downloading launcher"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("replaced: --console --base-url " + php->Url() + " --game-exe game.exe\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(game / "update.sh"));
  EXPECT_FALSE(fs::exists(game / "launcher.new"));
  EXPECT_EQ(fixture::ReadFile(game / "launcher"), script);
  EXPECT_EQ(fixture::ReadFile(fresh / "victim"), "keep");
  EXPECT_FALSE(fs::exists(game / "readme.txt"));  // the old launcher stopped before the game files
}

// Every speed the run shows stays near the limit; unlimited, this server
// gives hundreds of MB/s.
TEST_F(ConsoleEndToEnd, MaxRateBoundsTheTransferAndTheSpeedShown) {
  constexpr double kLimit = 3000000;
  const auto r = Launch({"--max-rate", std::to_string(static_cast<long>(kLimit))});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectClientMatches();
  const std::regex speed(R"(([0-9.]+) (B|KB|MB)/s)");
  int shown = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), speed); it != std::sregex_iterator(); ++it, ++shown) {
    const double unit = (*it)[2] == "MB" ? 1e6 : (*it)[2] == "KB" ? 1e3 : 1;
    // curl keeps the average of a transfer under the limit; a one-second
    // sample may overshoot it a little.
    EXPECT_LE(std::stod((*it)[1]) * unit, kLimit * 1.25) << it->str();
  }
  EXPECT_GT(shown, 0) << r.out;
}

// One list of exit codes, the same in --help and in the README.
TEST_F(ConsoleEndToEnd, HelpAndReadmeGiveTheSameExitCodes) {
  auto codes = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find_first_not_of(' ');
      if (at != std::string::npos && at >= 2 && line.size() > at + 3 && line[at] >= '0' && line[at] <= '9' &&
          line.compare(at + 1, 2, "  ") == 0)
        lines.push_back(line.substr(at));
    }
    return lines;
  };
  const auto help = RunProgram({(game / "launcher").string(), "--console", "--help"}, game.path());
  ASSERT_EQ(help.exitCode, 0);
  const auto fromHelp = codes(help.out);
  ASSERT_EQ(fromHelp.size(), 8u) << help.out;
  for (size_t i = 0; i < fromHelp.size(); ++i) EXPECT_EQ(fromHelp[i][0], static_cast<char>('0' + i));
  EXPECT_EQ(codes(fixture::ReadFile(fs::path(SOURCE_DIR) / "README.md")), fromHelp);
}

TEST_F(ConsoleEndToEnd, ExitCodesTellScriptsWhatWentWrong) {
  struct Case {
    V args;
    int code;
    std::string err;
  };
  const std::string launcher = (game / "launcher").string();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/";
  for (const Case& c : std::vector<Case>{
           {{launcher, "--console", "--base-url", php->Url() + "sub"}, 1,
            "Error: Address is not ending with \"/\"! (Did you use Packsmith?)\n"},
           {{launcher, "--console", "--bogus"}, 2, "launcher: unknown or incomplete option \"--bogus\""},
           {{launcher, "--console", "--max-rate", "-5"}, 2, "launcher: --max-rate takes a whole number"},
           {{launcher, "--console", "--max-rate=1e6"}, 2, "launcher: --max-rate takes a whole number"},
           {{launcher, "--console", "--max-rate", "1099511627777"}, 2, "launcher: --max-rate takes a whole number"},
           {{launcher, "--console", "--base-url", nowhere}, 3, "Unable to download...: " + nowhere + "files.xml\n"},
       }) {
    const auto r = RunProgram(c.args, game.path());
    EXPECT_EQ(r.exitCode, c.code) << c.args.back() << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

TEST_F(ConsoleEndToEnd, AFailedDownloadAndABusyFolderHaveExitCodesOfTheirOwn) {
  {
    // Another launcher holds the game folder.
    const int fd = ::open(game.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto r = Launch();
    ::close(fd);
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_NE(r.err.find("Another launcher is already updating the game in " + game.path().string()),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(game / "readme.txt"));
    EXPECT_EQ(php->TakeRequests(), V{});
  }
  fs::remove(server / "readme.txt.bz2");
  const auto r = Launch();
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("Unable to download...: readme.txt"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Download complete"), std::string::npos) << r.out;
}

// A list of nothing but empty elements, at the largest size the launcher
// fetches, is refused before it costs a tree many times its size.
TEST(ConsoleLimits, AListOfEmptyElementsIsRefusedWithinABoundedMemory) {
  fixture::TempDir server, game;
  std::string xml = "<files>";
  const size_t limit = 32 * 1024 * 1024;
  while (xml.size() + 4 + 8 <= limit) xml += "<a/>";
  fixture::WriteFile(server / "files.xml", xml + "</files>");
  testsrv::PhpServer php(server.path());
  fs::copy_file(kBin + "/launcher", game / "launcher");
  const auto r = RunProgram({(game / "launcher").string(), "--console", "--base-url", php.Url(), "--game-exe", "game.exe"},
                            game.path());
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("too much markup for its size"), std::string::npos) << r.err;
  // The list is held twice (as fetched, and as read); the tree of its
  // eight million elements would take over 500 MB (far more under a
  // sanitizer, whose shadow memory and quarantine double the launcher's own).
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundMiB = 400;
#else
  constexpr long kBoundMiB = 200;
#endif
  EXPECT_LT(r.maxRssKiB, kBoundMiB * 1024) << r.maxRssKiB;
}
