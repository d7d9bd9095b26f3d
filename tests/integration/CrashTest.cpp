// The console launcher killed at any moment of a stage of big and small
// files: no file ever holds anything but its old or its complete new
// content, and one normal run afterwards leaves every file right.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "ClientFixture.h"
#include "RunProgram.h"
#include "TestServers.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

const std::string kBin = BIN_DIR;

struct ClientFile {
  std::string path;
  std::string content;
};

std::vector<ClientFile> Client() {
  std::vector<ClientFile> c{{"big/one.bin", fixture::Content(10 << 20, 1)}, {"big/two.bin", fixture::Content(10 << 20, 2)}};
  for (int i = 0; i < 300; ++i)
    c.push_back({"small/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat",
                 fixture::Content(1000 + static_cast<size_t>(i) * 53 % 15000, 100 + i)});
  return c;
}

std::string Old(const std::string& path) { return "old copy of " + path; }

// The launcher started without waiting for it, as a player starts it.
class Launch {
 public:
  Launch(const V& argv, const fs::path& cwd) : pid_(SpawnWithoutDisplay(argv, cwd, "/dev/null", "/dev/null")) {}
  // Kills it (if still running) and reaps it; true when it had ended by itself.
  bool Kill(int signal) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;
    ::kill(pid_, signal);
    ::waitpid(pid_, &status, 0);
    return false;
  }

 private:
  pid_t pid_ = -1;
};

class CrashTest : public ::testing::Test {
 protected:
  fixture::TempDir client, server, game;
  std::unique_ptr<testsrv::PhpServer> php;
  std::vector<ClientFile> files = Client();

  void SetUp() override {
    for (const auto& f : files) fixture::WriteFile(client / f.path, f.content);
    // The batch path, whose pace the kill schedule below was made for; the
    // chunk path's kills are staged in the chunk update tests.
    const auto r = RunProgram({kBin + "/publish", client.path().string(), server.path().string(), "--no-store"},
                              client.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    php = std::make_unique<testsrv::PhpServer>(server.path());
    fs::copy_file(kBin + "/launcher", game / "launcher");
    for (const auto& f : files) fixture::WriteFile(game / f.path, Old(f.path));
  }
  V Args(bool fullCheck) const {
    V a{(game / "launcher").string(), "--console", "--base-url", php->Url(), "--game-exe", "game.exe"};
    if (fullCheck) a.push_back("--full-check");
    return a;
  }
  // Every file is its old content or its complete new one.
  void ExpectOldOrNew(const std::string& when) const {
    for (const auto& f : files) {
      const std::string now = fixture::ReadFile(game / f.path);
      EXPECT_TRUE(now == f.content || now == Old(f.path)) << f.path << " " << when << " (" << now.size() << " bytes)";
    }
  }
  void KillAtEveryStep(bool fullCheck) {
    int ended = 0;
    for (int step = 0; step < 8; ++step) {
      Launch launcher(Args(fullCheck), game.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(60 + 90 * step));
      ended += launcher.Kill(step % 3 == 2 ? SIGTERM : SIGKILL) ? 1 : 0;
      ExpectOldOrNew("after kill " + std::to_string(step));
    }
    // Most runs must really have been cut short, or the test proves little.
    EXPECT_LT(ended, 4);
  }
};

}  // namespace

TEST_F(CrashTest, KilledRunsNeverLeaveAWrongFileAndOneNormalRunRepairs) {
  // A first install over old copies, killed again and again.
  KillAtEveryStep(false);
  auto r = RunProgram(Args(false), game.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const auto& f : files) EXPECT_EQ(fixture::Md5Hex(fixture::ReadFile(game / f.path)), fixture::Md5Hex(f.content));

  // The state file now claims every file. A player's disk spoils some; full
  // checks find them and are killed while they fetch them again: the next
  // quick check must not trust what they left.
  for (size_t i : {size_t{0}, size_t{5}, size_t{77}, size_t{250}}) fixture::WriteFile(game / files[i].path, Old(files[i].path));
  KillAtEveryStep(true);
  r = RunProgram(Args(false), game.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const auto& f : files)
    EXPECT_EQ(fixture::Md5Hex(fixture::ReadFile(game / f.path)), fixture::Md5Hex(f.content)) << f.path;
  for (const auto& e : fs::recursive_directory_iterator(game.path()))
    EXPECT_EQ(e.path().filename().string().find(".~stage:"), std::string::npos) << e.path();
}
