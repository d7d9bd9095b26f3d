// Signed manifests end to end: the real publish tool signs, PHP's built-in
// server with the real download.php serves, and whole update runs decide.
// Each row says what the player sees and what is left in the game folder.
#include <regex>

#include "RunProgram.h"
#include "UpdateRunFixture.h"
#include "platform/Signature.h"
#include "resources/Bundle.h"
#include "manifest/ManifestTrust.h"
#include "manifest/SignatureFile.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // path in the game folder -> content

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

class TrustTest : public UpdateRunTest {
 protected:
  fixture::TempDir work;  // the operator's side: client folder and keys
  ManifestKey oldKey{}, newKey{}, strangerKey{};

  void SetUp() override {
    oldKey = Keygen("old");
    newKey = Keygen("new");
    strangerKey = Keygen("stranger");
  }

  ManifestKey Keygen(const std::string& name) {
    const ProgramResult r = RunProgram({std::string(BIN_DIR) + "/publish", "keygen", (work / (name + ".pem")).string(),
                                        (work / (name + ".pub")).string()},
                                       work.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string why;
    const auto key = Ed25519PublicKeyFromPem(Bytes(fixture::ReadFile(work / (name + ".pub"))), &why);
    EXPECT_TRUE(key) << why;
    return key.value_or(ManifestKey{});
  }
  // Today's path (.bz2 streams, download.php) unless withStore.
  void Publish(const Files& client, const std::vector<std::string>& options, bool withStore = false) {
    fs::remove_all(work / "client");
    for (const auto& [path, content] : client) fixture::WriteFile(work / "client" / path, content);
    std::vector<std::string> argv{std::string(BIN_DIR) + "/publish", (work / "client").string(), server.path().string(),
                                  "--php", std::string(SOURCE_DIR) + "/server/download.php"};
    if (!withStore) argv.push_back("--no-store");
    argv.insert(argv.end(), options.begin(), options.end());
    const ProgramResult r = RunProgram(argv, work.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The signature file of manifest by the private key in work/<name>.pem.
  std::string SignatureBy(const std::string& name, const std::string& manifest) {
    std::string why;
    const auto key = Ed25519PrivateKey::FromPem(Bytes(fixture::ReadFile(work / (name + ".pem"))), &why);
    EXPECT_TRUE(key) << why;
    SignatureLine line;
    line.fingerprint = KeyFingerprint(key->PublicKey());
    EXPECT_TRUE(key->Sign(Bytes(manifest), line.signature));
    return FormatSignatureFile({line});
  }
  void Serve(const std::string& manifest, const std::optional<std::string>& signature) {
    fixture::WriteFile(server.path() / "files.xml", manifest);
    if (signature)
      fixture::WriteFile(server.path() / "files.xml.sig", *signature);
    else
      fs::remove(server.path() / "files.xml.sig");
  }

  // One update run of a launcher carrying keys.
  RunOutcome RunWithKeys(const std::string& url, const std::vector<ManifestKey>& keys,
                         const std::string& deploymentName = "", uint64_t minListVersion = 0) {
    fe = std::make_unique<RecordingFrontEnd>();
    stored = ReadStateFile(StatePath(), 0.0);
    fixture::CurrentDir cd(game.path());
    DownloadSettings s = fe->Settings(Utf8ToUtf16(url), u"game.exe");
    s.launcherPath = (game.path() / "launcher").string();
    s.launcherFolder = game.path().string() + "/";
    s.manifestKeys = keys;
    s.deploymentName = deploymentName;
    s.minListVersion = minListVersion;
    TDownloaderThread worker(&stored, &fe->taskbarSlot, s);
    worker.Start();
    worker.WaitFor();
    outcome = worker.Outcome();
    return outcome;
  }
  Files GameFolder() const {
    Files files;
    for (const auto& f : fs::recursive_directory_iterator(game.path()))
      if (f.is_regular_file()) files[fs::relative(f.path(), game.path()).string()] = fixture::ReadFile(f.path());
    return files;
  }
  void ResetGameFolder(const Files& files) {
    for (const auto& f : fs::directory_iterator(game.path())) fs::remove_all(f.path());
    for (const auto& [path, content] : files) fixture::WriteFile(game.path() / path, content);
  }
};

// Two different 64-byte blocks with one MD5 (Marc Stevens' single-block
// collision, 2012): what MD5 alone cannot tell apart.
std::string FromHex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}
const std::string kCollisionA = FromHex(
    "4dc968ff0ee35c209572d4777b721587d36fa7b21bdc56b74a3dc0783e7b9518afbfa200a8284bf36e8e4b55b35f427593d849676da0d1555d8360fb5f07fea2");
const std::string kCollisionB = FromHex(
    "4dc968ff0ee35c209572d4777b721587d36fa7b21bdc56b74a3dc0783e7b9518afbfa202a8284bf36e8e4b55b35f427593d849676da0d1d55d8360fb5f07fea2");

TEST_F(TrustTest, WhatThePlayerSeesForEachServerState) {
  ASSERT_NE(kCollisionA, kCollisionB);
  ASSERT_EQ(fixture::Md5Hex(kCollisionA), fixture::Md5Hex(kCollisionB));
  const Files v1{{"readme.txt", "first readme\n"}, {"data/map.bin", fixture::Content(30000, 1)}};
  Files v2 = v1;
  v2["readme.txt"] = "second readme\n";
  v2["data/new.bin"] = fixture::Content(5000, 2);
  v2["data/block.bin"] = kCollisionA;
  v2["data/other.txt"] = "other content\n";  // as long as the new readme: no size check stops the swap

  const std::string oldPem = (work / "old.pem").string();
  Publish(v1, {"--sign", oldPem});
  const std::string manifest1 = fixture::ReadFile(server.path() / "files.xml");
  const std::string signature1 = fixture::ReadFile(server.path() / "files.xml.sig");
  Publish(v2, {"--sign", oldPem});
  const std::string manifest2 = fixture::ReadFile(server.path() / "files.xml");
  const std::string signature2 = fixture::ReadFile(server.path() / "files.xml.sig");
  ASSERT_NE(manifest2.find("version=\"2\""), std::string::npos) << manifest2;

  // One digit of an entry's MD5: still a well-formed list, now naming other content.
  std::string changed = manifest2;
  const size_t digit = changed.find("hash=\"", changed.find("<file")) + 6;
  changed[digit] = changed[digit] == '0' ? '1' : '0';
  const std::string expired =
      std::regex_replace(manifest2, std::regex("expires=\"[^\"]*\""), "expires=\"2020-01-01T00:00:00Z\"");
  // The same list as an unsigned deployment serves it: MD5 only.
  const std::string unsigned2 = std::regex_replace(manifest2, std::regex(" sha256=\"[0-9a-f]*\""), "");

  testsrv::PhpServer php(server.path());
  const std::string url = php.Url();
  const Files oldClient{{"readme.txt", "an old readme\n"}};
  Files allButReadme = v2;
  allButReadme["readme.txt"] = "an old readme\n";
  Files allButBlock = v2;
  allButBlock.erase("data/block.bin");
  Files acceptedVersion2 = oldClient;
  acceptedVersion2["manifest.ver"] = "2\n";

  enum class Sees { Updated, ListRefused, FileRefused };
  struct Swap {
    std::string bz2;          // a .bz2 of the server folder...
    std::string replacement;  // ...and what the attacker puts there
  };
  struct Row {
    const char* name;
    std::string manifest;
    std::optional<std::string> signature;
    std::vector<ManifestKey> keys;
    Files before;  // the game folder before the run
    Sees sees;
    std::string boxSays;  // ListRefused: the box's text begins so; FileRefused: the box's caption
    std::vector<std::string> requests;
    std::optional<Swap> swap = std::nullopt;
  };
  const std::vector<std::string> listRefused{"GET /files.xml", "GET /files.xml.sig"};
  const std::vector<std::string> update{"GET /files.xml", "GET /files.xml.sig", "POST /download.php"};
  std::map<std::string, std::string> published;  // the .bz2 files the rows swap, as publish wrote them
  for (const char* bz2 : {"readme.txt.bz2", "data/block.bin.bz2"})
    published[bz2] = fixture::ReadFile(server.path() / bz2);
  const Swap otherFile{"readme.txt.bz2", fixture::ReadFile(server.path() / "data/other.txt.bz2")};
  const Swap sameMd5{"data/block.bin.bz2", fixture::Bz2(kCollisionB)};

  const Row rows[] = {
      {"good signed manifest", manifest2, signature2, {oldKey}, oldClient, Sees::Updated, "", update},
      {"one byte of files.xml changed", changed, signature2, {oldKey}, oldClient, Sees::ListRefused,
       "The signature at " + url + "files.xml.sig does not match the update list " + url + "files.xml (key " +
           KeyFingerprint(oldKey) + "): the list was changed after it was signed.",
       listRefused},
      {"signed by a key the launcher does not carry", manifest2, signature2, {strangerKey}, oldClient,
       Sees::ListRefused,
       "The update list " + url + "files.xml is signed by a key this launcher does not carry (key " +
           KeyFingerprint(oldKey) + ", signature at " + url + "files.xml.sig).",
       listRefused},
      {"missing signature", manifest2, std::nullopt, {oldKey}, oldClient, Sees::ListRefused,
       "The update list " + url + "files.xml is not signed: there is no signature at " + url +
           "files.xml.sig. This launcher accepts only update lists signed by its operator.",
       {"GET /files.xml", "GET /files.xml.sig - No such file or directory"}},
      {"an older signed manifest replayed after a newer one", manifest1, signature1, {oldKey}, acceptedVersion2,
       Sees::ListRefused,
       "The update list " + url + "files.xml has version 1, older than version 2 which this game folder has already "
       "accepted: an old update list is being served again.",
       listRefused},
      {"an expired manifest", expired, SignatureBy("old", expired), {oldKey}, oldClient, Sees::ListRefused,
       "The update list " + url + "files.xml expired at 2020-01-01T00:00:00Z (now ", listRefused},
      {"a .bz2 swapped for another file's: MD5 and SHA-256 differ", manifest2, signature2, {oldKey}, allButReadme,
       Sees::FileRefused, "readme.txt", update, otherFile},
      {"a .bz2 swapped for content with the same MD5: SHA-256 differs", manifest2, signature2, {oldKey}, allButBlock,
       Sees::FileRefused, "data\\block.bin", update, sameMd5},
      {"a rotated key: old and new carried, signed with the new", manifest2, SignatureBy("new", manifest2),
       {oldKey, newKey}, oldClient, Sees::Updated, "", update},
      {"a launcher without keys on a signed manifest", manifest2, signature2, {}, oldClient, Sees::Updated, "",
       {"GET /files.xml", "POST /download.php"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(row.manifest, row.signature);
    if (row.swap) fixture::WriteFile(server.path() / row.swap->bz2, row.swap->replacement);
    ResetGameFolder(row.before);
    php.TakeRequests();
    RunWithKeys(url, row.keys);
    EXPECT_EQ(php.TakeRequests(), row.requests);
    // The folder holds no game program: Start only after an update that went through.
    EXPECT_EQ(fe->StartBtn.Enabled(), row.sees == Sees::Updated);
    Files after = GameFolder();
    const std::string stateFile = after.count("data.dat") ? after["data.dat"] : "<none>";
    switch (row.sees) {
      case Sees::Updated: {
        EXPECT_EQ(outcome, RunOutcome::Updated);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Status(), u"Download complete, You may start the game");
        Files expected = v2;
        expected["data.dat"] = stateFile;  // the newest timestamp, as always
        if (!row.keys.empty()) expected["manifest.ver"] = "2\n";
        expected["files.installed.xml"] = row.manifest;  // the list now installed
        EXPECT_EQ(after, expected);
        break;
      }
      case Sees::ListRefused:
        // One box and the failure status; the game folder is exactly as it
        // was: no file, no data.dat, no version.
        EXPECT_EQ(outcome, RunOutcome::ManifestFailed);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
        EXPECT_EQ(Boxes()[0].icon, MsgIcon::Error);
        EXPECT_EQ(Utf16ToUtf8(Boxes()[0].text).substr(0, row.boxSays.size()), row.boxSays);
        EXPECT_EQ(Status(), u"Could not update files");
        EXPECT_EQ(fe->lblStatus.Tag(), 3);
        EXPECT_EQ(after, row.before);
        break;
      case Sees::FileRefused: {
        // The list was genuine (its version is kept); the swapped file is
        // not put in place and the old one, or none, stays.
        EXPECT_EQ(outcome, RunOutcome::NotVerified);
        EXPECT_EQ(Boxes(), (std::vector<RecordedBox>{{u"Hashes mismatch!", Utf8ToUtf16(row.boxSays), MsgIcon::Error}}));
        EXPECT_EQ(Status(), u"Could not update files");
        Files expected = row.before;
        expected["manifest.ver"] = "2\n";
        after.erase("data.dat");  // kept below the refused file's timestamp, so the next run asks again
        EXPECT_EQ(after, expected);
        break;
      }
    }
    if (row.swap) fixture::WriteFile(server.path() / row.swap->bz2, published.at(row.swap->bz2));
  }

  // What the signature adds: without keys, on the same list served unsigned,
  // the block with the same MD5 passes, as it always did.
  Serve(unsigned2, std::nullopt);
  fixture::WriteFile(server.path() / sameMd5.bz2, sameMd5.replacement);
  ResetGameFolder(allButBlock);
  ASSERT_EQ(RunWithKeys(url, {}), RunOutcome::Updated);
  EXPECT_EQ(fixture::ReadFile(game.path() / "data/block.bin"), kCollisionB);
}

// A key rotation a launcher learns from a signed list: publish --next-key
// with the old key, later sign with the new key alone.
TEST_F(TrustTest, ARotationIsLearnedFromASignedListAndKeptBesideTheState) {
  const Files client{{"readme.txt", "readme\n"}};
  const std::string oldPem = (work / "old.pem").string(), newPem = (work / "new.pem").string();
  testsrv::PhpServer php(server.path());
  const std::string url = php.Url();
  const std::string learned = (game.path() / "manifest.keys").string();

  // A launcher that never saw the announcement refuses the new key's list.
  Publish(client, {"--sign", newPem});
  EXPECT_EQ(RunWithKeys(url, {oldKey}), RunOutcome::ManifestFailed);
  EXPECT_FALSE(fs::exists(learned));

  Publish(client, {"--sign", oldPem, "--next-key", (work / "new.pub").string()});
  ASSERT_EQ(RunWithKeys(url, {oldKey}), RunOutcome::Updated) << Utf16ToUtf8(Boxes().empty() ? u"" : Boxes()[0].text);
  EXPECT_EQ(fixture::ReadFile(learned), FormatKeyList({newKey}) + "\n");
  Publish(client, {"--sign", newPem});
  EXPECT_EQ(RunWithKeys(url, {oldKey}), RunOutcome::Updated) << Utf16ToUtf8(Boxes().empty() ? u"" : Boxes()[0].text);
  // A stranger's key is still refused, and a damaged file is named.
  Publish(client, {"--sign", (work / "stranger.pem").string()});
  EXPECT_EQ(RunWithKeys(url, {oldKey}), RunOutcome::ManifestFailed);
  fixture::WriteFile(learned, "not keys\n");
  Publish(client, {"--sign", newPem});
  EXPECT_EQ(RunWithKeys(url, {oldKey}), RunOutcome::ManifestFailed);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Utf16ToUtf8(Boxes()[0].text).find(learned), std::string::npos) << Utf16ToUtf8(Boxes()[0].text);
}

// One key signing two roots: a list of the other deployment is refused by a
// launcher bound to its own, and a fresh folder takes no list below the
// launcher's minimum.
TEST_F(TrustTest, AListIsBoundToItsDeploymentAndAFreshLauncherToAMinimumVersion) {
  const Files client{{"readme.txt", "readme\n"}};
  const std::string oldPem = (work / "old.pem").string();
  testsrv::PhpServer php(server.path());
  const std::string url = php.Url();
  Publish(client, {"--sign", oldPem, "--deployment-name", "beta"});
  EXPECT_EQ(RunWithKeys(url, {oldKey}, "stable"), RunOutcome::ManifestFailed);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Utf16ToUtf8(Boxes()[0].text).find("is for deployment \"beta\"; this launcher is for deployment \"stable\""),
            std::string::npos)
      << Utf16ToUtf8(Boxes()[0].text);
  EXPECT_FALSE(fs::exists(game.path() / "manifest.ver"));
  EXPECT_FALSE(fs::exists(game.path() / "readme.txt"));

  Publish(client, {"--sign", oldPem, "--deployment-name", "stable"});  // version 2
  EXPECT_EQ(RunWithKeys(url, {oldKey}, "stable", 3), RunOutcome::ManifestFailed);
  EXPECT_NE(Utf16ToUtf8(Boxes()[0].text).find("the oldest this launcher accepts"), std::string::npos);
  EXPECT_EQ(RunWithKeys(url, {oldKey}, "stable", 2), RunOutcome::Updated);
  EXPECT_EQ(fixture::ReadFile(game.path() / "manifest.ver"), "2\n");
}

// A keyed launcher does not replace itself with one that carries none of
// the keys it trusts: that launcher would take any list from then on.
// A signed list names its chunk index by size and SHA-256: a keyed launcher
// takes the index the signer published, and one altered on the server is
// refused (the run goes the .bz2 way, still under the signed list's hashes).
TEST_F(TrustTest, ASignedListTakesOnlyTheIndexItNames) {
  const std::string pem = (work / "old.pem").string();
  const Files client = {{"readme.txt", "readme\n"}, {"data/world.pak", std::string(300000, 'w') + "end"}};
  Publish(client, {"--sign", pem}, true);
  const std::string xml = fixture::ReadFile(server.path() / "files.xml");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(xml, m, std::regex(" index=\"(store/index/[0-9a-f]+\\.idx)\""))) << xml;
  const fs::path index = server.path() / std::string(m[1]);
  const std::string published = fixture::ReadFile(index);
  testsrv::PhpServer php(server.path());
  const auto through = [](const std::vector<std::string>& requests, const std::string& what) {
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& r) { return r.find(what) != std::string::npos; });
  };
  for (const bool altered : {false, true}) {
    SCOPED_TRACE(altered ? "index altered on the server" : "index as published");
    ResetGameFolder({});
    std::string served = published;
    if (altered) served[served.size() / 2] ^= 1;
    fixture::WriteFile(index, served);
    php.TakeRequests();
    EXPECT_EQ(RunWithKeys(php.Url(), {oldKey}), RunOutcome::Updated);
    const std::vector<std::string> requests = php.TakeRequests();
    // An altered index is asked for again a few times (as any wrong piece) before it is given up.
    EXPECT_GE(through(requests, "/store/index/"), 1);
    EXPECT_EQ(through(requests, "/store/packs/") > 0, !altered) << "packs are fetched only through the signed index";
    EXPECT_EQ(through(requests, ".bz2") + through(requests, "download.php") > 0, altered);
    Files installed = GameFolder();
    for (const auto& [path, content] : client) EXPECT_EQ(installed[path], content) << path;
  }
}

TEST_F(TrustTest, ANewLauncherWithoutATrustedKeyIsNotInstalled) {
  const std::string oldPem = (work / "old.pem").string();
  testsrv::PhpServer php(server.path());
  const std::string url = php.Url();
  fixture::WriteFile(game.path() / "launcher", "the running launcher");
  const struct {
    const char* name;
    std::optional<ManifestKey> key;
    const char* says;
  } rows[] = {
      {"no key", std::nullopt, "The new launcher carries no manifest key"},
      {"a stranger's key", strangerKey, "The new launcher carries none of the manifest keys this launcher trusts"},
  };
  for (const auto& row : rows) {
    std::string image = "#!/bin/sh\n# " + std::string(row.name) + "\n";
    if (row.key) {
      ResourceBundle bundle;
      bundle.Put(kManifestKeysResource, EncodeManifestKeys({*row.key}));
      const std::vector<uint8_t> tail = bundle.Serialize(image.size());
      image.append(tail.begin(), tail.end());
    }
    fixture::WriteFile(work / "launcher", image);
    // publish itself refuses such a launcher unless told that trust is being turned off.
    Publish({{"readme.txt", "readme\n"}}, {"--sign", oldPem, "--self", (work / "launcher").string(), "--self-name",
                                           "launcher", "--self-drops-keys"});
    EXPECT_EQ(RunWithKeys(url, {oldKey}), RunOutcome::SelfUpdateFailed) << row.name;
    ASSERT_EQ(Boxes().size(), 1u) << row.name;
    EXPECT_NE(Utf16ToUtf8(Boxes()[0].text).find(row.says), std::string::npos) << Utf16ToUtf8(Boxes()[0].text);
    EXPECT_EQ(fixture::ReadFile(game.path() / "launcher"), "the running launcher");
    EXPECT_FALSE(fs::exists(game.path() / "launcher.new")) << row.name;
    EXPECT_FALSE(fs::exists(game.path() / "update.sh")) << row.name;
  }
}

}  // namespace
