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

// The client published into server and served by php -S whose router sends
// the .bz2 streams and the packs slowly (a slow server staged, about 8 MB/s),
// each file's old copy in the game folder. However fast the machine is, a
// run then takes seconds, so the kills below cut it short; the batches of
// small files come at the server's own pace.
class CrashTest : public ::testing::Test {
 protected:
  fixture::TempDir client, server, game, routerDir;
  std::vector<ClientFile> files = Client();
  uint16_t port = testsrv::FreePort();
  std::unique_ptr<testsrv::ChildProcess> slow;

  // withStore: publish the chunk store too (the chunk path), or today's
  // files alone (the .bz2 and batch path).
  void Publish(bool withStore) {
    for (const auto& f : files) fixture::WriteFile(client / f.path, f.content);
    V args{kBin + "/publish", client.path().string(), server.path().string()};
    if (!withStore) args.push_back("--no-store");
    const auto r = RunProgram(args, client.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fixture::WriteFile(routerDir / "slow.php", R"(<?php
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$slow = strpos($path, '/store/packs/') === 0 || substr($path, -4) === '.bz2';
if (!$slow || strpos($path, '..') !== false) return false;
$file = $_SERVER['DOCUMENT_ROOT'] . $path;
if (!is_file($file)) { http_response_code(404); return true; }
header('Content-Type: application/octet-stream');
header('Content-Length: ' . filesize($file));
$f = fopen($file, 'rb');
while (!feof($f) && !connection_aborted()) { echo fread($f, 65536); flush(); usleep(8000); }
return true;
)");
    slow = std::make_unique<testsrv::ChildProcess>(
        V{"php", "-S", "127.0.0.1:" + std::to_string(port), "-t", server.path().string(),
          (routerDir / "slow.php").string()},
        (routerDir / "php.log").string());
    testsrv::WaitForPort(port, "php -S");
    fs::copy_file(kBin + "/launcher", game / "launcher");
    for (const auto& f : files) fixture::WriteFile(game / f.path, Old(f.path));
  }
  V Args(bool fullCheck = false) const {
    V a{(game / "launcher").string(), "--console", "--base-url", "http://127.0.0.1:" + std::to_string(port) + "/",
        "--game-exe", "game.exe"};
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
  // Kills a run at a later moment each time: while it starts, checks,
  // fetches the list, the batches and the big streams, and commits.
  void KillAtEveryStep(bool fullCheck) {
    for (int step = 0; step < 8; ++step) {
      Launch launcher(Args(fullCheck), game.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(60 + 90 * step));
      EXPECT_FALSE(launcher.Kill(step % 3 == 2 ? SIGTERM : SIGKILL)) << "the run had ended by itself, step " << step;
      ExpectOldOrNew("after kill " + std::to_string(step));
    }
  }
  uint64_t AreaBytes() const {
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(game / ".~stage:chunks", ec)) n += e.file_size(ec);
    return n;
  }
};

}  // namespace

TEST_F(CrashTest, KilledWhileFetchingChunksNeverLeavesAWrongFileAndResumes) {
  Publish(true);
  uint64_t total = 0;
  for (const auto& f : files) total += f.content.size();
  for (int step = 1; step < 8; ++step) {
    Launch launcher(Args(), game.path());
    // The area grows across runs: each resumes with what the last one kept.
    while (AreaBytes() < total * static_cast<uint64_t>(step) / 8 && launcher.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(launcher.Kill(SIGKILL)) << "the run had ended before the eighth it was to be cut at, step " << step;
    ExpectOldOrNew("after kill " + std::to_string(step));
  }
  auto r = RunProgram(Args(), game.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const auto& f : files)
    EXPECT_EQ(fixture::Md5Hex(fixture::ReadFile(game / f.path)), fixture::Md5Hex(f.content)) << f.path;
  EXPECT_FALSE(fs::exists(game / ".~stage:chunks")) << "the resume area is given back";
}

TEST_F(CrashTest, KilledRunsNeverLeaveAWrongFileAndOneNormalRunRepairs) {
  Publish(false);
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
