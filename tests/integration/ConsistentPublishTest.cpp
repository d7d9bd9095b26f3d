// Publishing while players update: launchers run again and again while
// publish rewrites the server folder again and again. Every run ends well
// with exactly one published version, no file is ever one that was never
// published, and once publishing stops every folder ends right.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "ClientFixture.h"
#include "Crowd.h"
#include "RunProgram.h"
#include "WebStack.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = BIN_DIR;
constexpr int kFiles = 40;
constexpr int kVersions = 8;

// Version v of the client: every file changes every few versions, each in
// its own rhythm, so that lists of neighbouring versions share most files.
std::map<std::string, std::string> Version(int v) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    const int generation = v / (2 + i % 3);
    files["data/f" + std::to_string(i) + ".bin"] =
        fixture::Content(3000 + static_cast<size_t>(i) * 1500, static_cast<uint32_t>(i * 1000 + generation));
  }
  files["game.exe"] = "the game";
  return files;
}

void WriteClient(const fs::path& client, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) fixture::WriteFile(client / path, content);
}

// The version whose every file the folder holds, or -1.
int WholeVersion(const fs::path& folder, const std::vector<std::map<std::string, std::string>>& versions) {
  std::map<std::string, std::string> have;
  for (const auto& [path, content] : versions.front())
    have[path] = fs::exists(folder / path) ? fixture::Md5Hex(fixture::ReadFile(folder / path)) : "";
  for (size_t v = 0; v < versions.size(); ++v) {
    bool all = true;
    for (const auto& [path, content] : versions[v]) all = all && have[path] == fixture::Md5Hex(content);
    if (all) return static_cast<int>(v);
  }
  return -1;
}

}  // namespace

TEST(ConsistentPublish, LaunchersUpdatingWhilePublishRunsAgainAndAgain) {
  std::vector<std::map<std::string, std::string>> versions;
  std::map<std::string, std::set<std::string>> published;  // path -> every digest it ever had
  for (int v = 0; v < kVersions; ++v) {
    versions.push_back(Version(v));
    for (const auto& [path, content] : versions.back()) published[path].insert(fixture::Md5Hex(content));
  }
  const fixture::TempDir client, server, games;
  WriteClient(client.path(), versions[0]);
  auto publish = [&] {
    return RunProgram({kBin + "/publish", client.path().string(), server.path().string()}, client.path());
  };
  ASSERT_EQ(publish().exitCode, 0);
  const testsrv::WebStack stack(server.path());

  std::atomic<bool> publishing{true};
  std::thread publisher([&] {
    for (int v = 1; v < kVersions; ++v) {
      WriteClient(client.path(), versions[static_cast<size_t>(v)]);
      const auto r = publish();
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    publishing = false;
  });

  constexpr int kLaunchers = 3;
  std::vector<fs::path> folders;
  for (int i = 0; i < kLaunchers; ++i) folders.push_back(games / ("game" + std::to_string(i)));
  int runs = 0, whole = 0;
  const std::vector<std::string> args{"--game-exe", "game.exe"};
  while (publishing || runs == 0) {
    for (const crowd::Finished& f : crowd::Run(kBin + "/launcher", folders, stack.Url(), args)) {
      ++runs;
      // Through the chunk store every run ends well: publish writes the
      // packs, then the index, then the list, and removes nothing that the
      // list a run holds names, so no run meets a missing or changed piece.
      EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
      for (const auto& [path, digests] : published) {
        if (fs::exists(f.folder / path)) {
          EXPECT_TRUE(digests.contains(fixture::Md5Hex(fixture::ReadFile(f.folder / path)))) << f.folder / path;
        }
      }
      if (f.exitCode == 0) {
        EXPECT_GE(WholeVersion(f.folder, versions), 0) << f.folder << ": " << f.out;
        ++whole;
      }
    }
  }
  publisher.join();
  for (const crowd::Finished& f : crowd::Run(kBin + "/launcher", folders, stack.Url(), args)) {
    EXPECT_EQ(f.exitCode, 0) << f.folder << ": " << f.out;
    EXPECT_EQ(crowd::RightFiles(f.folder, versions.back()), versions.back().size()) << f.folder;
  }
  RecordProperty("runs", runs);
  RecordProperty("whole", whole);
}
