// publish keygen and publish --sign, run as an operator runs them, checked
// with the launcher's own reader and trust decision.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "Recorders.h"
#include "TestFiles.h"
#include "support/RunPublish.h"
#include "platform/Digest.h"
#include "platform/Signature.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestTrust.h"
#include "manifest/SignatureFile.h"
#include "manifest/UtcTime.h"

namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Sha256Value Sha256Of(std::string_view data) {
  Sha256Digest d;
  Sha256Value v{};
  EXPECT_TRUE(d.Init() && d.Update(data.data(), data.size()) && d.Final(v));
  return v;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string RootAttribute(const std::string& manifest, const std::string& name) {
  std::smatch m;
  const std::regex re("<files [^>]*" + name + "=\"([^\"]*)\"");
  return std::regex_search(manifest, m, re) ? m[1].str() : std::string("<none>");
}

class PublishSignTest : public testing::Test {
 protected:
  TempDir work;
  fs::path client = work / "client", root = work / "server";

  void SetUp() override {
    work.Write("client/game.bin", std::string(5000, 'g'));
    work.Write("client/data/a b.txt", "alpha");
    work.Write("client/empty.txt", "");
    work.Write("dist/Launcher", "new launcher build");
    work.Write("download.php", "<?php // stand-in\n");
  }
  // The stand-in launcher carries no bundle: no name, no keys.
  RunResult Publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{client.string(), root.string(), "--php", (work / "download.php").string(),
                                  "--self", (work / "dist/Launcher").string(), "--self-name", "Launcher",
                                  "--self-drops-keys"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPublish(args);
  }
  // publish keygen into work/<name>.pem and work/<name>.pub.
  ManifestKey Keygen(const std::string& name) {
    const RunResult r = RunPublish({"keygen", (work / (name + ".pem")).string(), (work / (name + ".pub")).string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string why;
    const auto key = Ed25519PublicKeyFromPem(Bytes(ReadWhole(work / (name + ".pub"))), &why);
    EXPECT_TRUE(key) << why;
    return key.value_or(ManifestKey{});
  }
  TrustVerdict Trust(const std::vector<ManifestKey>& keys, uint64_t stored = 0) {
    const std::string manifest = ReadWhole(root / "files.xml");
    std::optional<std::vector<uint8_t>> sig;
    if (fs::exists(root / "files.xml.sig")) {
      const std::string text = ReadWhole(root / "files.xml.sig");
      sig.emplace(text.begin(), text.end());
    }
    TrustInput in;
    in.manifest = Bytes(manifest);
    in.signature = sig ? &*sig : nullptr;
    in.keys = keys;
    in.now = Now();
    in.storedVersion = stored;
    in.manifestUrl = "files.xml";
    in.signatureUrl = "files.xml.sig";
    return CheckManifestTrust(in);
  }
};

TEST_F(PublishSignTest, KeygenWritesAPairWithSafeModesAndNeverOverwrites) {
  const fs::path privateKey = work / "k.pem", publicKey = work / "k.pub";
  const RunResult made = RunPublish({"keygen", privateKey.string(), publicKey.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  struct stat st {};
  ASSERT_EQ(::stat(privateKey.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(publicKey.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::string why;
  const auto priv = Ed25519PrivateKey::FromPem(Bytes(ReadWhole(privateKey)), &why);
  const auto pub = Ed25519PublicKeyFromPem(Bytes(ReadWhole(publicKey)), &why);
  ASSERT_TRUE(priv && pub) << why;
  EXPECT_EQ(priv->PublicKey(), *pub);
  EXPECT_NE(made.output.find("key fingerprint: " + KeyFingerprint(*pub)), std::string::npos) << made.output;

  const std::string before = ReadWhole(privateKey);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"keygen", privateKey.string(), (work / "other.pub").string()}, "cannot overwrite"},
      {{"keygen", (work / "other.pem").string(), publicKey.string()}, "cannot overwrite"},
      {{"keygen", (work / "same").string(), (work / "same").string()}, "two different files"},
      {{"keygen", (work / "no/such/dir/x.pem").string(), (work / "x.pub").string()}, "cannot create"},
      {{"keygen", (work / "only-one.pem").string()}, "usage"},
  };
  for (const auto& r : refused) {
    const RunResult ran = RunPublish(r.args);
    EXPECT_NE(ran.exitCode, 0) << r.says;
    EXPECT_NE(ran.output.find(r.says), std::string::npos) << ran.output;
  }
  EXPECT_EQ(ReadWhole(privateKey), before);
  for (const char* left : {"other.pub", "other.pem", "same", "x.pub", "only-one.pem"})
    EXPECT_FALSE(fs::exists(work / left)) << left;
}

TEST_F(PublishSignTest, SignedManifestCarriesSha256VersionExpiryAndAVerifyingSignature) {
  const ManifestKey key = Keygen("k");
  const RunResult run = Publish({"--sign", (work / "k.pem").string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string manifest = ReadWhole(root / "files.xml");

  std::string why;
  const auto lines = ParseSignatureFile(Bytes(ReadWhole(root / "files.xml.sig")), &why);
  ASSERT_TRUE(lines) << why;
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].fingerprint, KeyFingerprint(key));
  EXPECT_TRUE(Ed25519Verify(key, Bytes(manifest), (*lines)[0].signature));

  EXPECT_EQ(RootAttribute(manifest, "version"), "1");
  const auto expires = ParseUtcTime(RootAttribute(manifest, "expires"));
  ASSERT_TRUE(expires) << manifest;
  EXPECT_NEAR(static_cast<double>(*expires - Now()), 30.0 * 86400, 120.0);

  // The launcher's reader sees every entry's SHA-256, the self entry's too.
  RecordingWindowThread ui;
  ManifestSet set;
  File self;
  ASSERT_TRUE(ParseManifest(Bytes(manifest), set, self, ui));
  EXPECT_TRUE(self.hasSha256);
  EXPECT_EQ(self.sha256, Sha256Of("new launcher build"));
  ASSERT_EQ(set.size(), 3u);
  for (const char* rel : {"game.bin", "data/a b.txt", "empty.txt"}) {
    std::string path = rel;
    std::replace(path.begin(), path.end(), '/', '\\');
    const File* f = set.find(Utf8ToUtf16(path));
    ASSERT_NE(f, nullptr) << rel;
    EXPECT_TRUE(f->hasSha256) << rel;
    EXPECT_EQ(f->sha256, Sha256Of(ReadWhole(client / rel))) << rel;
  }
  const TrustVerdict v = Trust({key});
  EXPECT_TRUE(v.accepted) << Utf16ToUtf8(v.message);
  EXPECT_EQ(v.version, 1u);
}

TEST_F(PublishSignTest, VersionGrowsWithEveryPublishSignedOrNot) {
  const ManifestKey oldKey = Keygen("old"), newKey = Keygen("new");
  const std::string oldPem = (work / "old.pem").string(), newPem = (work / "new.pem").string();
  struct Step {
    std::vector<std::string> options;
    std::string version;
    bool signedByOld, signedByNew;
    double expiryDays;  // 0: no expiry attribute
  } steps[] = {
      {{"--sign", oldPem}, "1", true, false, 30},
      {{"--sign", oldPem, "--expires", "2"}, "2", true, false, 2},
      {{"--unsigned"}, "3", false, false, 0},  // unsigned: the old signature goes too
      {{"--sign", oldPem, "--sign", newPem}, "4", true, true, 30},  // while players move to the new key
      {{"--sign", newPem, "--expires", "7"}, "5", false, true, 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("version " + s.version);
    const RunResult run = Publish(s.options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string manifest = ReadWhole(root / "files.xml");
    EXPECT_EQ(RootAttribute(manifest, "version"), s.version);
    EXPECT_EQ(Trust({oldKey}).accepted, s.signedByOld) << Utf16ToUtf8(Trust({oldKey}).message);
    EXPECT_EQ(Trust({newKey}).accepted, s.signedByNew) << Utf16ToUtf8(Trust({newKey}).message);
    EXPECT_EQ(Trust({oldKey, newKey}).accepted, s.signedByOld || s.signedByNew);
    EXPECT_EQ(fs::exists(root / "files.xml.sig"), s.signedByOld || s.signedByNew);
    // An entry's own attribute, not the root's indexsha256.
    EXPECT_EQ(manifest.find(" sha256=") != std::string::npos, s.signedByOld || s.signedByNew);
    if (s.expiryDays == 0) {
      EXPECT_EQ(RootAttribute(manifest, "expires"), "<none>");
    } else {
      const auto expires = ParseUtcTime(RootAttribute(manifest, "expires"));
      ASSERT_TRUE(expires);
      EXPECT_NEAR(static_cast<double>(*expires - Now()), s.expiryDays * 86400, 120.0);
    }
  }
  // A launcher that accepted version 5 takes it again, and nothing older.
  EXPECT_TRUE(Trust({newKey}, 5).accepted);
  EXPECT_FALSE(Trust({newKey}, 6).accepted);
}

TEST_F(PublishSignTest, UnusableSigningOptionsAreRefusedBeforeAnythingIsWritten) {
  Keygen("k");
  Keygen("other");
  ASSERT_EQ(Publish({"--sign", (work / "k.pem").string()}).exitCode, 0);
  const std::string manifest = ReadWhole(root / "files.xml"), signature = ReadWhole(root / "files.xml.sig");
  work.Write("client/new.txt", "would be published");
  work.Write("not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string k = (work / "k.pem").string();
  const struct {
    std::vector<std::string> options;
    const char* says;
    int code = 1;
  } refused[] = {
      {{"--expires", "5", "--unsigned"}, "--expires applies to a signed manifest"},
      {{"--sign", k, "--expires", "0"}, "--expires takes 1 to 3650 days"},
      {{"--sign", k, "--expires", "3651"}, "--expires takes 1 to 3650 days"},
      {{"--sign", k, "--expires", "ten"}, "--expires takes a whole number of days (1 to 3650), not \"ten\"", 2},
      {{"--sign", k, "--expires", "0.5"}, "--expires takes a whole number of days (1 to 3650), not \"0.5\"", 2},
      // The root was signed: unsigned, every keyed launcher would refuse it.
      {{}, "refused by every launcher that carries a manifest key"},
      {{"--unsigned", "--sign", k}, "exclude each other", 2},
      {{"--sign", (work / "k.pub").string()}, "not a PEM private key"},
      {{"--sign", (work / "not-a-key.pem").string()}, "not a PEM private key"},
      {{"--sign", (work / "absent.pem").string()}, "absent.pem"},
      {{"--sign", k, "--sign", k}, "given twice"},
  };
  for (const auto& r : refused) {
    const RunResult run = Publish(r.options);
    EXPECT_EQ(run.exitCode, r.code) << r.says;
    EXPECT_NE(run.output.find(r.says), std::string::npos) << run.output;
  }
  EXPECT_EQ(ReadWhole(root / "files.xml"), manifest);
  EXPECT_EQ(ReadWhole(root / "files.xml.sig"), signature);
  EXPECT_FALSE(fs::exists(root / "new.txt.bz2"));
}

}  // namespace
