// A launcher branded with a manifest key by packsmith, run as a player runs
// it (console front end), against a server folder the publish tool signed.
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "RunProgram.h"
#include "TestServers.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

const std::string kBin = BIN_DIR;

TEST(ConsoleTrust, ABrandedLauncherTakesTheSignedListAndRefusesAnUnsignedOne) {
  fixture::TempDir keys, client, server, game;
  ASSERT_EQ(RunProgram({kBin + "/publish", "keygen", (keys / "k.pem").string(), (keys / "k.pub").string()}, keys.path())
                .exitCode,
            0);
  fixture::WriteFile(client / "readme.txt", "hello\n");
  fixture::WriteFile(client / "data/map.bin", fixture::Content(20000, 5));
  const auto published = RunProgram(
      {kBin + "/publish", client.path().string(), server.path().string(), "--sign", (keys / "k.pem").string(),
       "--no-store"},
      client.path());
  ASSERT_EQ(published.exitCode, 0) << published.err;
  testsrv::PhpServer php(server.path());
  const auto made = RunProgram({kBin + "/packsmith", "make", kBin + "/launcher", (game / "launcher").string(),
                                "--base-url", php.Url(), "--game-exe", "game.exe", "--no-shortcut", "1",
                                "--manifest-key", (keys / "k.pub").string()},
                               game.path());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;

  auto r = RunProgram({(game / "launcher").string(), "--console"}, game.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(php.TakeRequests(), (V{"GET /files.xml", "GET /files.xml.sig", "POST /download.php"}));
  EXPECT_EQ(fixture::ReadFile(game / "readme.txt"), "hello\n");
  EXPECT_EQ(fixture::ReadFile(game / "manifest.ver"), "1\n");

  // The operator's host now serves a changed list without a signature.
  fs::remove(server / "files.xml.sig");
  fixture::WriteFile(client / "readme.txt", "something else\n");
  ASSERT_EQ(RunProgram({kBin + "/publish", client.path().string(), server.path().string(), "--unsigned", "--no-store"},
                       client.path())
                .exitCode,
            0);
  const std::string dataDat = fixture::ReadFile(game / "data.dat");
  r = RunProgram({(game / "launcher").string(), "--console"}, game.path());
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("Unable to download...: The update list " + php.Url() + "files.xml is not signed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fixture::ReadFile(game / "readme.txt"), "hello\n");
  EXPECT_EQ(fixture::ReadFile(game / "data.dat"), dataDat);
  EXPECT_EQ(fixture::ReadFile(game / "manifest.ver"), "1\n");
}

// A fresh install of a game whose program lies in a subfolder, by a keyed
// launcher started from a terminal in another folder: the version file and
// data.dat go beside the game program, every file into the launcher's
// folder, nothing into the current folder.
TEST(ConsoleTrust, AFreshInstallWithTheGameInASubfolderFromAnotherCurrentFolder) {
  fixture::TempDir keys, client, server, game, elsewhere;
  ASSERT_EQ(RunProgram({kBin + "/publish", "keygen", (keys / "k.pem").string(), (keys / "k.pub").string()}, keys.path())
                .exitCode,
            0);
  fixture::WriteFile(client / "bin/game", "#!/bin/sh\n");
  fixture::WriteFile(client / "data/map.bin", fixture::Content(20000, 5));
  ASSERT_EQ(RunProgram({kBin + "/publish", client.path().string(), server.path().string(), "--sign",
                        (keys / "k.pem").string(), "--no-store"},
                       client.path())
                .exitCode,
            0);
  testsrv::PhpServer php(server.path());
  const auto made = RunProgram({kBin + "/packsmith", "make", kBin + "/launcher", (game / "launcher").string(),
                                "--base-url", php.Url(), "--game-exe", "bin\\game", "--no-shortcut", "1",
                                "--manifest-key", (keys / "k.pub").string()},
                               game.path());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;

  auto r = RunProgram({(game / "launcher").string(), "--console"}, elsewhere.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(fixture::ReadFile(game / "bin/game"), "#!/bin/sh\n");
  EXPECT_EQ(fixture::ReadFile(game / "bin/manifest.ver"), "1\n");
  EXPECT_EQ(fs::file_size(game / "bin/data.dat"), 8u);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(php.TakeRequests(), (V{"GET /files.xml", "GET /files.xml.sig", "POST /download.php"}));

  // The state written is true for the folder it describes: the next run,
  // from the launcher's own folder, trusts it and fetches nothing.
  r = RunProgram({(game / "launcher").string(), "--console"}, game.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(php.TakeRequests(), (V{"GET /files.xml", "GET /files.xml.sig"}));
}

// publish --self: the new launcher goes out under the name players'
// launchers have, and a signed list never hands them one that trusts none
// of its keys.
TEST(ConsoleTrust, PublishedLauncherKeepsThePlayersNameAndTheirTrust) {
  fixture::TempDir keys, client, server, dist;
  for (const char* name : {"k", "other"})
    ASSERT_EQ(RunProgram({kBin + "/publish", "keygen", (keys / (std::string(name) + ".pem")).string(),
                          (keys / (std::string(name) + ".pub")).string()},
                         keys.path())
                  .exitCode,
              0);
  fixture::WriteFile(client / "readme.txt", "hello\n");
  auto brand = [&](const fs::path& out, V extra) {
    V args{kBin + "/packsmith", "make", kBin + "/launcher", out.string(), "--base-url", "http://127.0.0.1:1/",
           "--game-exe", "game.exe", "--no-shortcut", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    fs::create_directories(out.parent_path());
    const auto made = RunProgram(args, dist.path());
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  };
  auto publish = [&](const fs::path& self, V extra) {
    V args{kBin + "/publish", client.path().string(), server.path().string(), "--sign", (keys / "k.pem").string(),
           "--self", self.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(args, client.path());
  };
  auto selfEntry = [&] {
    const std::string list = fixture::ReadFile(server / "files.xml");
    const size_t at = list.find("<self path=\"");
    return at == std::string::npos ? std::string("<none>") : list.substr(at + 12, list.find('"', at + 12) - at - 12);
  };

  // Branded as "launcher", then copied to launcher-new by the operator.
  brand(dist / "keyed/launcher", {"--manifest-key", (keys / "k.pub").string()});
  fs::copy_file(dist / "keyed/launcher", dist / "launcher-new");
  auto r = publish(dist / "launcher-new", {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(selfEntry(), "launcher");
  EXPECT_TRUE(fs::exists(server / "launcher.bz2"));

  brand(dist / "nokey/launcher", {});
  brand(dist / "otherkey/launcher", {"--manifest-key", (keys / "other.pub").string()});
  brand(dist / "renamed/game-launcher", {"--manifest-key", (keys / "k.pub").string()});
  fixture::WriteFile(dist / "plain", "not branded");
  const std::string listBefore = fixture::ReadFile(server / "files.xml");
  const struct {
    fs::path self;
    V extra;
    std::string says;
  } refused[] = {
      {dist / "nokey/launcher", {}, "carries no manifest key, none of the keys this list is signed with"},
      {dist / "otherkey/launcher", {}, "carries only other keys:"},
      {dist / "renamed/game-launcher", {}, "players' launchers are called \"launcher\""},
      {dist / "plain", {}, "records no launcher name"},
  };
  for (const auto& c : refused) {
    r = publish(c.self, c.extra);
    EXPECT_EQ(r.exitCode, 1) << c.self;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.self << ": " << r.err;
    EXPECT_EQ(fixture::ReadFile(server / "files.xml"), listBefore) << c.self;
  }

  // Said explicitly, both go through.
  r = publish(dist / "renamed/game-launcher", {"--self-name", "launcher"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(selfEntry(), "launcher");
  r = publish(dist / "nokey/launcher", {"--self-drops-keys"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(selfEntry(), "launcher");
}

}  // namespace

// The main address is down and a mirror holds the same folder: a launcher
// that carries the key takes the signed list (and then the files) from the
// mirror; one without keys asks only the main address and stops.
TEST(ConsoleTrust, TheListComesFromAMirrorOnlyWhenTheLauncherChecksSignatures) {
  fixture::TempDir keys, client, server;
  ASSERT_EQ(RunProgram({kBin + "/publish", "keygen", (keys / "k.pem").string(), (keys / "k.pub").string()}, keys.path())
                .exitCode,
            0);
  fixture::WriteFile(client / "data/map.bin", fixture::Content(20000, 5));
  ASSERT_EQ(RunProgram({kBin + "/publish", client.path().string(), server.path().string(), "--sign",
                        (keys / "k.pem").string()},
                       client.path())
                .exitCode,
            0);
  testsrv::PhpServer mirror(server.path());
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/";
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed" : "without keys");
    fixture::TempDir game;
    V make{kBin + "/packsmith", "make", kBin + "/launcher", (game / "launcher").string(), "--base-url", dead,
           "--game-exe", "game.exe", "--no-shortcut", "1", "--mirror", mirror.Url()};
    if (keyed) make.insert(make.end(), {"--manifest-key", (keys / "k.pub").string()});
    const auto made = RunProgram(make, game.path());
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const auto r = RunProgram({(game / "launcher").string(), "--console"}, game.path());
    if (keyed) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      // The list, its signature, then the files through the mirror's chunk store.
      const V asked = mirror.TakeRequests();
      ASSERT_GE(asked.size(), 3u);
      EXPECT_EQ(V(asked.begin(), asked.begin() + 2), (V{"GET /files.xml", "GET /files.xml.sig"}));
      for (size_t i = 2; i < asked.size(); ++i) EXPECT_EQ(asked[i].rfind("GET /store/", 0), 0u) << asked[i];
      EXPECT_EQ(fixture::ReadFile(game / "data/map.bin"), fixture::Content(20000, 5));
    } else {
      EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
      EXPECT_NE(r.err.find(dead + "files.xml"), std::string::npos) << r.err;
      EXPECT_EQ(mirror.TakeRequests(), V{});
      EXPECT_FALSE(fs::exists(game / "data/map.bin"));
    }
  }
}
