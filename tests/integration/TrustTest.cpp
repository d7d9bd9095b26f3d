// Signed manifests end to end: the real publish tool signs, PHP's built-in
// server with the real download.php serves, and whole update runs decide.
// Each row says what the player sees and what is left in the game folder.
#include <regex>

#include "RunProgram.h"
#include "UpdateRunFixture.h"
#include "platform/Signature.h"
#include "update/ManifestTrust.h"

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
  void Publish(const Files& client, const std::vector<std::string>& options) {
    fs::remove_all(work / "client");
    for (const auto& [path, content] : client) fixture::WriteFile(work / "client" / path, content);
    std::vector<std::string> argv{std::string(BIN_DIR) + "/publish", (work / "client").string(), server.path().string(),
                                  "--php", std::string(SOURCE_DIR) + "/server/download.php"};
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
  RunOutcome RunWithKeys(const std::string& url, const std::vector<ManifestKey>& keys) {
    fe = std::make_unique<RecordingFrontEnd>();
    stored = ReadStateFile(StatePath(), 0.0);
    fixture::CurrentDir cd(game.path());
    DownloadSettings s = fe->Settings(Utf8ToUtf16(url), u"game.exe");
    s.launcherPath = (game.path() / "launcher").string();
    s.launcherFolder = game.path().string() + "/";
    s.manifestKeys = keys;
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

TEST_F(TrustTest, WhatThePlayerSeesForEachServerState) {
  const Files v1{{"readme.txt", "first readme\n"}, {"data/map.bin", fixture::Content(30000, 1)}};
  Files v2 = v1;
  v2["readme.txt"] = "second readme\n";
  v2["data/new.bin"] = fixture::Content(5000, 2);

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

  testsrv::PhpServer php(server.path());
  const std::string url = php.Url();
  const Files oldClient{{"readme.txt", "an old readme\n"}};
  const std::string updated = "Download complete, You may start the game";

  struct Row {
    const char* name;
    std::string manifest;
    std::optional<std::string> signature;
    std::vector<ManifestKey> keys;
    Files before;                // the game folder before the run
    std::string boxSays;         // empty: the run updates the client
    std::vector<std::string> requests;
  };
  const std::vector<std::string> refusedRequests{"GET /files.xml", "GET /files.xml.sig"};
  const std::vector<std::string> updateRequests{"GET /files.xml", "GET /files.xml.sig", "POST /download.php"};
  Files acceptedVersion2 = oldClient;
  acceptedVersion2["manifest.ver"] = "2\n";

  const Row rows[] = {
      {"good signed manifest", manifest2, signature2, {oldKey}, oldClient, "", updateRequests},
      {"one byte of files.xml changed", changed, signature2, {oldKey}, oldClient,
       "The signature at " + url + "files.xml.sig does not match the update list " + url +
           "files.xml (key " + KeyFingerprint(oldKey) + "): the list was changed after it was signed.",
       refusedRequests},
      {"signed by a key the launcher does not carry", manifest2, signature2, {strangerKey}, oldClient,
       "The update list " + url + "files.xml is signed by a key this launcher does not carry (key " +
           KeyFingerprint(oldKey) + ", signature at " + url + "files.xml.sig).",
       refusedRequests},
      {"missing signature", manifest2, std::nullopt, {oldKey}, oldClient,
       "The update list " + url + "files.xml is not signed: there is no signature at " + url +
           "files.xml.sig. This launcher accepts only update lists signed by its operator.",
       {"GET /files.xml", "GET /files.xml.sig - No such file or directory"}},
      {"an older signed manifest replayed after a newer one", manifest1, signature1, {oldKey}, acceptedVersion2,
       "The update list " + url + "files.xml has version 1, older than version 2 which this game folder has already "
       "accepted: an old update list is being served again.",
       refusedRequests},
      {"an expired manifest", expired, SignatureBy("old", expired), {oldKey}, oldClient,
       "The update list " + url + "files.xml expired at 2020-01-01T00:00:00Z (now ", refusedRequests},
      {"a rotated key: old and new carried, signed with the new", manifest2, SignatureBy("new", manifest2),
       {oldKey, newKey}, oldClient, "", updateRequests},
      {"a launcher without keys on a signed manifest", manifest2, signature2, {}, oldClient, "",
       {"GET /files.xml", "POST /download.php"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(row.manifest, row.signature);
    ResetGameFolder(row.before);
    php.TakeRequests();
    RunWithKeys(url, row.keys);
    EXPECT_EQ(php.TakeRequests(), row.requests);
    EXPECT_TRUE(fe->StartBtn.Enabled());
    if (row.boxSays.empty()) {
      EXPECT_EQ(outcome, RunOutcome::Updated);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_EQ(Status(), Utf8ToUtf16(updated));
      Files expected = v2;
      expected["data.dat"] = fixture::ReadFile(game.path() / "data.dat");  // the newest timestamp, as always
      if (!row.keys.empty()) expected["manifest.ver"] = "2\n";
      EXPECT_EQ(GameFolder(), expected);
    } else {
      // The player sees one box and the failure status; the game folder
      // is exactly as it was: no file, no data.dat, no version.
      EXPECT_EQ(outcome, RunOutcome::ManifestFailed);
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_EQ(Boxes()[0].caption, u"Unable to download...");
      EXPECT_EQ(Boxes()[0].icon, MsgIcon::Error);
      EXPECT_EQ(Utf16ToUtf8(Boxes()[0].text).substr(0, row.boxSays.size()), row.boxSays);
      EXPECT_EQ(Status(), u"Could not update files");
      EXPECT_EQ(fe->lblStatus.Tag(), 3);
      EXPECT_EQ(GameFolder(), row.before);
    }
  }
}

}  // namespace
