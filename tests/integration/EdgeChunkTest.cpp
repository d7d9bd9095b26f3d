// A whole deployment on static hosts: publish's chunk store served by nginx
// as a static origin (HTTP/2 over TLS, no PHP), a crowd of launchers through
// the Varnish edge in front of it, and mirrors that die or serve garbage.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "ClientFixture.h"
#include "Crowd.h"
#include "EdgeStack.h"
#include "RunProgram.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = BIN_DIR;

// Many small files (packed together in the store) and a few large ones.
std::map<std::string, std::string> Client(size_t worldBytes = 3 << 20) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i)
    files["data/set" + std::to_string(i % 7) + "/piece " + std::to_string(i) + ".dat"] =
        fixture::Content(1024u + static_cast<size_t>(i) * 53u, static_cast<uint32_t>(i));
  files["data/world.pak"] = fixture::Content(worldBytes, 1001);
  files["data/music.ogg"] = fixture::Content(1 << 20, 1002);
  files["game.exe"] = "the game";
  return files;
}

void Publish(const fs::path& client, const fs::path& server, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) fixture::WriteFile(client / path, content);
  const auto r = RunProgram({kBin + "/publish", client.string(), server.string()}, client);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(server / "store"));
}

struct Logged {
  std::string method, path, status, protocol;
};

// The origin's access log, "<method> <path> <status> <bytes> <range> <protocol>".
std::vector<Logged> Parse(const std::vector<std::string>& lines) {
  std::vector<Logged> out;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    Logged l;
    std::string bytes, range;
    in >> l.method >> l.path >> l.status >> bytes >> range >> l.protocol;
    out.push_back(l);
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// A copy of the server folder whose store objects are all spoiled (same
// names and sizes, other bytes), as a broken mirror would serve.
void SpoiledCopy(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(to / "store")) {
    if (!e.is_regular_file() || e.path().parent_path().filename() == "index") continue;
    std::string bytes = fixture::ReadFile(e.path());
    for (size_t i = 0; i < bytes.size(); i += 512) bytes[i] = static_cast<char>(~bytes[i]);
    fixture::WriteFile(e.path(), bytes);
  }
}

}  // namespace

// Fifty players at once through the edge: no script runs anywhere, every
// folder ends right, and the origin gave each store object once at most (the
// edge served every other request from its copy).
TEST(EdgeChunks, FiftyLaunchersCostTheStaticOriginOneFetchOfEachStoreObject) {
  const fixture::TempDir client, server, games;
  const auto files = Client();
  Publish(client.path(), server.path(), files);
  const testsrv::StaticOrigin origin(server.path());
  const testsrv::Edge edge(origin.Backend());

  std::vector<fs::path> folders;
  for (int i = 0; i < 50; ++i) folders.push_back(games / ("game" + std::to_string(i)));
  for (const crowd::Finished& f : crowd::Run(kBin + "/launcher", folders, edge.Url(), {"--game-exe", "game.exe"})) {
    EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
    EXPECT_EQ(crowd::RightFiles(f.folder, files), files.size()) << f.folder;
  }

  const auto lines = origin.Requests();
  std::map<std::string, int> fetched;
  for (const Logged& l : Parse(lines)) {
    EXPECT_EQ(l.path.find(".bz2"), std::string::npos) << "the old path was taken: " << l.path;
    EXPECT_EQ(l.path.find("download.php"), std::string::npos) << l.path;
    if (l.path.starts_with("/store/")) ++fetched[l.path];
  }
  EXPECT_FALSE(fetched.empty()) << Joined(lines);
  for (const auto& [path, times] : fetched) EXPECT_EQ(times, 1) << path << "\n" << Joined(lines);
}

// Players whose launcher knows two mirrors beside the main origin, all over
// HTTPS with the operator's CA: one mirror is stopped once it has begun to
// serve, the other serves spoiled store objects throughout. Every folder
// ends right, and each launcher names the spoiled mirror at most once.
TEST(EdgeChunks, AStoppedMirrorAndASpoiledMirrorLeaveEveryFolderRight) {
  const fixture::TempDir client, server, spoiled, games, bundle;
  // Large enough to take each launcher several requests: their turn over
  // the three addresses then reaches every one.
  const auto files = Client(24 << 20);
  Publish(client.path(), server.path(), files);
  SpoiledCopy(server.path(), spoiled / "root");
  const testsrv::StaticOrigin main(server.path());
  std::optional<testsrv::StaticOrigin> stopped(std::in_place, server.path());
  const testsrv::StaticOrigin garbage(spoiled / "root");
  const std::string stoppedUrl = stopped->TlsUrl();

  const fs::path launcher = bundle / "launcher";
  const auto made = RunProgram({kBin + "/packsmith", "make", kBin + "/launcher", launcher.string(), "--base-url",
                                main.TlsUrl(), "--game-exe", "game.exe", "--no-shortcut", "1", "--mirror",
                                stoppedUrl, "--mirror", garbage.TlsUrl(), "--ca-cert", main.CaFile().string(),
                                "--ca-cert", stopped->CaFile().string(), "--ca-cert", garbage.CaFile().string()},
                               bundle.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;

  // Stops the mirror once it has answered its first store request.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done) {
      for (const Logged& l : Parse(stopped->Requests()))
        if (l.path.starts_with("/store/")) {
          stopped.reset();
          return;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::vector<fs::path> folders;
  for (int i = 0; i < 8; ++i) folders.push_back(games / ("game" + std::to_string(i)));
  const auto finished = crowd::Run(launcher.string(), folders, main.TlsUrl(), {});
  done = true;
  stopper.join();
  for (const crowd::Finished& f : finished) {
    EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
    EXPECT_EQ(crowd::RightFiles(f.folder, files), files.size()) << f.folder;
    size_t named = 0;
    for (size_t at = f.out.find(garbage.TlsUrl()); at != std::string::npos; at = f.out.find(garbage.TlsUrl(), at + 1))
      ++named;
    EXPECT_LE(named, 1u) << f.out;
  }
  // The main origin speaks HTTP/2 to the launchers (TLS with ALPN).
  bool http2 = false;
  for (const Logged& l : Parse(main.Requests())) http2 = http2 || l.protocol == "HTTP/2.0";
  EXPECT_TRUE(http2) << Joined(main.Requests());
  EXPECT_FALSE(Parse(garbage.Requests()).empty()) << "the spoiled mirror was never asked";
}
