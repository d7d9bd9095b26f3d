// The console launcher killed at any moment of a stage of big and small
// files: no file ever holds anything but its old or its complete new
// content, and one normal run afterwards leaves every file right.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
  // Still running (an ended one is left to Kill to reap).
  bool Running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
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

// The same client through the chunk store, served by php -S whose router
// sends the packs slowly (a slow server staged, about 8 MB/s): each kill
// waits until the resume area holds a further eighth of the client, so
// every run is cut while it fetches however fast or slow the machine is.
class ChunkCrashTest : public CrashTest {
 protected:
  fixture::TempDir routerDir;
  void SetUp() override {
    for (const auto& f : files) fixture::WriteFile(client / f.path, f.content);
    const auto r = RunProgram({kBin + "/publish", client.path().string(), server.path().string()}, client.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fixture::WriteFile(routerDir / "slow.php", R"(<?php
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if (strpos($path, '/store/packs/') !== 0 || strpos($path, '..') !== false) return false;
$file = $_SERVER['DOCUMENT_ROOT'] . $path;
if (!is_file($file)) { http_response_code(404); return true; }
header('Content-Type: application/octet-stream');
header('Content-Length: ' . filesize($file));
$f = fopen($file, 'rb');
while (!feof($f) && !connection_aborted()) { echo fread($f, 65536); flush(); usleep(8000); }
return true;
)");
    slow = std::make_unique<testsrv::ChildProcess>(
        std::vector<std::string>{"php", "-S", "127.0.0.1:" + std::to_string(port), "-t", server.path().string(),
                                 (routerDir / "slow.php").string()},
        (routerDir / "php.log").string());
    testsrv::WaitForPort(port, "php -S");
    fs::copy_file(kBin + "/launcher", game / "launcher");
    for (const auto& f : files) fixture::WriteFile(game / f.path, Old(f.path));
  }
  V ChunkArgs() const {
    return {(game / "launcher").string(), "--console", "--base-url", "http://127.0.0.1:" + std::to_string(port) + "/",
            "--game-exe", "game.exe"};
  }
  uint64_t AreaBytes() const {
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(game / ".~stage:chunks", ec)) n += e.file_size(ec);
    return n;
  }
  uint16_t port = testsrv::FreePort();
  std::unique_ptr<testsrv::ChildProcess> slow;
};

}  // namespace

TEST_F(ChunkCrashTest, KilledWhileFetchingChunksNeverLeavesAWrongFileAndResumes) {
  uint64_t total = 0;
  for (const auto& f : files) total += f.content.size();
  for (int step = 1; step < 8; ++step) {
    Launch launcher(ChunkArgs(), game.path());
    // The area grows across runs: each resumes with what the last one kept.
    while (AreaBytes() < total * static_cast<uint64_t>(step) / 8 && launcher.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(launcher.Kill(SIGKILL)) << "the run had ended before the eighth it was to be cut at, step " << step;
    ExpectOldOrNew("after kill " + std::to_string(step));
  }
  auto r = RunProgram(ChunkArgs(), game.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const auto& f : files)
    EXPECT_EQ(fixture::Md5Hex(fixture::ReadFile(game / f.path)), fixture::Md5Hex(f.content)) << f.path;
  EXPECT_FALSE(fs::exists(game / ".~stage:chunks")) << "the resume area is given back";
}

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
