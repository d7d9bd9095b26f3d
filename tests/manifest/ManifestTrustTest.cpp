// The launcher's decision on a fetched manifest, the readers it rests on, the
// Ed25519 layer against published vectors, and the accepted-version file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../update/TestFiles.h"
#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/Error.h"
#include "platform/Signature.h"
#include "platform/Utf.h"
#include "manifest/ManifestTrust.h"
#include "manifest/SignatureFile.h"
#include "manifest/UtcTime.h"
#include "manifest/VersionFile.h"

namespace {

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <size_t N>
std::array<uint8_t, N> ArrayFromHex(std::string_view hex) {
  const auto v = FromHex(hex);
  std::array<uint8_t, N> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// RFC 8032, section 7.1, tests 1 and 2.
TEST(Ed25519, PublishedVectorsVerifyAndAnyChangeFails) {
  struct Case {
    const char* key;
    std::vector<uint8_t> message;
    const char* signature;
  } cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", {},
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", {0x72},
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    const auto key = ArrayFromHex<32>(c.key);
    const auto sig = ArrayFromHex<64>(c.signature);
    EXPECT_TRUE(Ed25519Verify(key, c.message, sig)) << c.key;
    auto badSig = sig;
    badSig[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(key, c.message, badSig)) << c.key;
    auto longer = c.message;
    longer.push_back(0);
    EXPECT_FALSE(Ed25519Verify(key, longer, sig)) << c.key;
  }
}

TEST(Ed25519, GeneratedKeysSignAndTravelAsPem) {
  auto key = Ed25519PrivateKey::Generate();
  ASSERT_TRUE(key);
  Ed25519Signature sig{};
  ASSERT_TRUE(key->Sign(Bytes("files"), sig));
  EXPECT_TRUE(Ed25519Verify(key->PublicKey(), Bytes("files"), sig));

  const std::string privatePem = key->ToPem();
  const std::string publicPem = Ed25519PublicKeyToPem(key->PublicKey());
  EXPECT_TRUE(privatePem.starts_with("-----BEGIN PRIVATE KEY-----"));
  std::string why;
  const auto reread = Ed25519PrivateKey::FromPem(Bytes(privatePem), &why);
  ASSERT_TRUE(reread) << why;
  EXPECT_EQ(reread->PublicKey(), key->PublicKey());
  const auto pub = Ed25519PublicKeyFromPem(Bytes(publicPem), &why);
  ASSERT_TRUE(pub) << why;
  EXPECT_EQ(*pub, key->PublicKey());

  // A private key where a public one belongs is refused: it would be shipped.
  EXPECT_FALSE(Ed25519PublicKeyFromPem(Bytes(privatePem), &why));
  EXPECT_NE(why.find("private key"), std::string::npos);
  EXPECT_FALSE(Ed25519PrivateKey::FromPem(Bytes(publicPem), &why));
  EXPECT_FALSE(Ed25519PublicKeyFromPem(Bytes("not a key"), &why));
  // A P-256 key (openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl pkey -pubout).
  const std::string p256 =
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEH2SYcJm1TP02QR/qrPXxxl5FR7R+\n"
      "PpoEeF3FjBGqKT1q3fR6oZc0v4ngKrvOuISCuzF3C1lKURHxDoCZuOc3XA==\n"
      "-----END PUBLIC KEY-----\n";
  EXPECT_FALSE(Ed25519PublicKeyFromPem(Bytes(p256), &why));
  EXPECT_EQ(why, "not an Ed25519 key");
}

// OpenSSL's PEM reader takes the bits a padded base64 group leaves unused;
// the Windows side reads such a key as the same key (openssl accepts the
// second spelling, 'Z' for 'Y' before the padding, as the first).
TEST(Ed25519, PemKeyReadsTheSameWithSpareBitsSet) {
  std::string why;
  const auto plain = Ed25519PublicKeyFromPem(Bytes("-----BEGIN PUBLIC KEY-----\n"
                                                   "MCowBQYDK2VwAyEAVauWvGQgTQlTH3467u3kErXhq6JAvudigMN6929PSOY=\n"
                                                   "-----END PUBLIC KEY-----\n"),
                                             &why);
  ASSERT_TRUE(plain) << why;
  const auto spare = Ed25519PublicKeyFromPem(Bytes("-----BEGIN PUBLIC KEY-----\n"
                                                   "MCowBQYDK2VwAyEAVauWvGQgTQlTH3467u3kErXhq6JAvudigMN6929PSOZ=\n"
                                                   "-----END PUBLIC KEY-----\n"),
                                             &why);
  ASSERT_TRUE(spare) << why;
  EXPECT_EQ(*spare, *plain);
  EXPECT_EQ(LowerHex(*plain), "55ab96bc64204d09531f7e3aeeede412b5e1aba240bee76280c37af76f4f48e6");
}

TEST(UtcTime, StrictFormatBothWays) {
  EXPECT_EQ(ParseUtcTime("2027-01-15T00:00:00Z"), 1799971200);
  EXPECT_EQ(ParseUtcTime("2000-02-29T23:59:59Z"), 951868799);
  EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(FormatUtcTime(1799971200), "2027-01-15T00:00:00Z");
  EXPECT_EQ(FormatUtcTime(951868799), "2000-02-29T23:59:59Z");
  for (const char* bad : {"2027-01-15", "2027-01-15T00:00:00", "2027-01-15 00:00:00Z", "2027-13-01T00:00:00Z",
                          "2027-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2027-01-15T24:00:00Z", "2027-01-15T00:60:00Z",
                          "2027-01-15T00:00:60Z", "+027-01-15T00:00:00Z", "2027-01-15T00:00:00+00:00", ""})
    EXPECT_FALSE(ParseUtcTime(bad)) << bad;
}

TEST(ManifestVersion, DecimalDigitsOnly) {
  EXPECT_EQ(ParseManifestVersion("1"), 1u);
  EXPECT_EQ(ParseManifestVersion("9999999999999999999"), 9999999999999999999ull);
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "1.0", "99999999999999999999"})
    EXPECT_FALSE(ParseManifestVersion(bad)) << bad;
}

TEST(SignatureFile, ReaderTable) {
  const std::string fp(64, 'a');
  const std::string sig = Base64Encode(std::vector<uint8_t>(64, 7));
  struct Row {
    std::string text;
    int lines;  // -1: refused
    const char* why = "";
  } rows[] = {
      {"manifest-signature 1\ned25519 " + fp + " " + sig + "\n", 1},
      {"manifest-signature 1\r\ned25519 " + fp + " " + sig + "\r\n", 1},
      {"manifest-signature 1\ned25519 " + fp + " " + sig, 1},  // no final LF
      {"manifest-signature 1\n\ned448 whatever comes later\ned25519 " + fp + " " + sig + "\n\n", 1},
      {"manifest-signature 1\n", 0},
      {"manifest-signature 1\ned25519 " + fp + " " + sig + "\ned25519 " + std::string(64, 'b') + " " + sig + "\n", 2},
      {"", -1, "empty"},
      {"manifest-signature 2\ned25519 " + fp + " " + sig + "\n", -1, "line 1"},
      {"ed25519 " + fp + " " + sig + "\n", -1, "line 1"},
      {"manifest-signature 1\ned25519 " + std::string(64, 'A') + " " + sig + "\n", -1, "fingerprint"},
      {"manifest-signature 1\ned25519 " + std::string(63, 'a') + " " + sig + "\n", -1, "fingerprint"},
      {"manifest-signature 1\ned25519 " + fp + " " + sig.substr(4) + "\n", -1, "64 bytes"},
      {"manifest-signature 1\ned25519 " + fp + "  " + sig + "\n", -1, "line 2"},
      {"manifest-signature 1\ned25519 " + fp + " " + sig + " extra\n", -1, "line 2"},
      {"manifest-signature 1\ned25519\n", -1, "line 2"},
      {"manifest-signature 1\n" + std::string(kMaxSignatureFileBytes, '\n'), -1, "bytes"},
  };
  for (const Row& r : rows) {
    std::string why;
    const auto lines = ParseSignatureFile(Bytes(r.text), &why);
    if (r.lines < 0) {
      EXPECT_FALSE(lines) << r.text;
      EXPECT_NE(why.find(r.why), std::string::npos) << r.text << " -> " << why;
    } else {
      ASSERT_TRUE(lines) << r.text << " -> " << why;
      EXPECT_EQ(lines->size(), static_cast<size_t>(r.lines)) << r.text;
    }
  }
  std::string many = "manifest-signature 1\n";
  for (size_t i = 0; i <= kMaxSignatureLines; ++i) many += "ed25519 " + fp + " " + sig + "\n";
  EXPECT_FALSE(ParseSignatureFile(Bytes(many), nullptr));
}

// A manifest as publish writes it, signed by the keys given.
struct Signed {
  std::string manifest;
  std::vector<uint8_t> signature;
};

std::string ManifestText(const std::string& rootAttributes, bool shaOnSelf = true, bool shaOnFile = true) {
  const std::string sha = " sha256=\"" + std::string(64, 'c') + "\"";
  return "<?xml version=\"1.0\"?>\n<files" + rootAttributes + ">\n" +
         "  <self path=\"launcher\" hash=\"900150983cd24fb0d6963f7d28e17f72\"" + (shaOnSelf ? sha : "") + " size=\"5\"/>\n" +
         "  <file path=\"data\\a.bin\" hash=\"900150983cd24fb0d6963f7d28e17f72\"" + (shaOnFile ? sha : "") +
         " size=\"3\" timestamp=\"41D0000000000000\"/>\n</files>\n";
}

Signed Sign(std::string manifest, const std::vector<const Ed25519PrivateKey*>& keys) {
  std::vector<SignatureLine> lines;
  for (const Ed25519PrivateKey* k : keys) {
    SignatureLine l;
    l.fingerprint = KeyFingerprint(k->PublicKey());
    EXPECT_TRUE(k->Sign(Bytes(manifest), l.signature));
    lines.push_back(l);
  }
  const std::string text = FormatSignatureFile(lines);
  return {std::move(manifest), std::vector<uint8_t>(text.begin(), text.end())};
}

class ManifestTrustTest : public ::testing::Test {
 protected:
  Ed25519PrivateKey oldKey = *Ed25519PrivateKey::Generate();
  Ed25519PrivateKey newKey = *Ed25519PrivateKey::Generate();
  Ed25519PrivateKey strangerKey = *Ed25519PrivateKey::Generate();
  static constexpr int64_t kNow = 1799971200;  // 2027-01-15T00:00:00Z
  const std::string good = R"( version="5" expires="2027-02-01T00:00:00Z")";

  TrustVerdict Check(const std::string& manifest, const std::vector<uint8_t>* signature,
                     const std::vector<ManifestKey>& keys, uint64_t stored = 0) {
    TrustInput in;
    in.manifest = Bytes(manifest);
    in.signature = signature;
    in.keys = keys;
    in.now = kNow;
    in.storedVersion = stored;
    in.manifestUrl = "http://host/game/files.xml";
    in.signatureUrl = "http://host/game/files.xml.sig";
    return CheckManifestTrust(in);
  }
};

TEST_F(ManifestTrustTest, DecisionTable) {
  const std::vector<ManifestKey> carried{oldKey.PublicKey()};
  const std::vector<ManifestKey> rotated{oldKey.PublicKey(), newKey.PublicKey()};
  const Signed byOld = Sign(ManifestText(good), {&oldKey});
  Signed changed = byOld;
  changed.manifest[changed.manifest.find("size=\"3\"") + 6] = '4';
  const std::vector<uint8_t> garbage{'x'};

  struct Row {
    const char* name;
    std::string manifest;
    const std::vector<uint8_t>* signature;
    std::vector<ManifestKey> keys;
    uint64_t stored;
    bool accepted;
    std::string mentions;  // in the message (what failed and the address)
  };
  const Signed byStranger = Sign(ManifestText(good), {&strangerKey});
  const Signed byNew = Sign(ManifestText(good), {&newKey});
  const Signed byBoth = Sign(ManifestText(good), {&strangerKey, &oldKey});
  const Signed older = Sign(ManifestText(R"( version="4" expires="2027-02-01T00:00:00Z")"), {&oldKey});
  const Signed expired = Sign(ManifestText(R"( version="5" expires="2027-01-15T00:00:00Z")"), {&oldKey});
  const Signed noVersion = Sign(ManifestText(R"( expires="2027-02-01T00:00:00Z")"), {&oldKey});
  const Signed badVersion = Sign(ManifestText(R"( version="v5" expires="2027-02-01T00:00:00Z")"), {&oldKey});
  const Signed noExpiry = Sign(ManifestText(R"( version="5")"), {&oldKey});
  const Signed selfWithoutSha = Sign(ManifestText(good, false, true), {&oldKey});
  const Signed fileWithoutSha = Sign(ManifestText(good, true, false), {&oldKey});
  const Signed notXml = Sign("<files version=\"5\"", {&oldKey});
  const Row rows[] = {
      {"no keys: anything goes, unchecked", "not even xml", nullptr, {}, 9, true, ""},
      {"good", byOld.manifest, &byOld.signature, carried, 0, true, ""},
      {"same version again", byOld.manifest, &byOld.signature, carried, 5, true, ""},
      {"rotated: old and new key carried, signed with the new", byNew.manifest, &byNew.signature, rotated, 0, true, ""},
      {"signed by a stranger and by a carried key", byBoth.manifest, &byBoth.signature, carried, 0, true, ""},
      {"missing signature", byOld.manifest, nullptr, carried, 0, false, "is not signed: there is no signature at http://host/game/files.xml.sig"},
      {"signature file not readable", byOld.manifest, &garbage, carried, 0, false, "The signature file http://host/game/files.xml.sig cannot be read: line 1"},
      {"one byte of files.xml changed", changed.manifest, &changed.signature, carried, 0, false, "does not match the update list http://host/game/files.xml"},
      {"signed by another key", byStranger.manifest, &byStranger.signature, carried, 0, false, "signed by a key this launcher does not carry (key " + KeyFingerprint(strangerKey.PublicKey())},
      {"only the new key carried, signed with the old", byOld.manifest, &byOld.signature, {newKey.PublicKey()}, 0, false, "does not carry"},
      {"older version replayed", older.manifest, &older.signature, carried, 5, false, "has version 4, older than version 5"},
      {"expired", expired.manifest, &expired.signature, carried, 0, false, "expired at 2027-01-15T00:00:00Z"},
      {"no version", noVersion.manifest, &noVersion.signature, carried, 0, false, "no valid version"},
      {"malformed version", badVersion.manifest, &badVersion.signature, carried, 0, false, "no valid version"},
      {"no expiry", noExpiry.manifest, &noExpiry.signature, carried, 0, false, "no valid expiry"},
      {"self entry without sha256", selfWithoutSha.manifest, &selfWithoutSha.signature, carried, 0, false, "no sha256 for \"launcher\""},
      {"file entry without sha256", fileWithoutSha.manifest, &fileWithoutSha.signature, carried, 0, false, "no sha256 for \"data\\a.bin\""},
      {"signed but not XML", notXml.manifest, &notXml.signature, carried, 0, false, "does not parse"},
  };
  for (const Row& r : rows) {
    const TrustVerdict v = Check(r.manifest, r.signature, r.keys, r.stored);
    EXPECT_EQ(v.accepted, r.accepted) << r.name << ": " << Utf16ToUtf8(v.message);
    if (r.accepted) {
      EXPECT_TRUE(v.message.empty()) << r.name;
      EXPECT_EQ(v.version, r.keys.empty() ? 0u : 5u) << r.name;
    } else {
      EXPECT_NE(Utf16ToUtf8(v.message).find(r.mentions), std::string::npos) << r.name << ": " << Utf16ToUtf8(v.message);
    }
  }
}

// A list bound to a deployment, a launcher's minimum version, and the next
// keys a list may carry.
TEST_F(ManifestTrustTest, DeploymentNameMinimumVersionAndNextKeys) {
  const std::vector<ManifestKey> carried{oldKey.PublicKey()};
  const std::string next = FormatKeyList({newKey.PublicKey(), strangerKey.PublicKey()});
  const Signed stable = Sign(ManifestText(good + R"( deployment="stable")"), {&oldKey});
  const Signed beta = Sign(ManifestText(good + R"( deployment="beta")"), {&oldKey});
  const Signed unnamed = Sign(ManifestText(good), {&oldKey});
  const Signed withNext = Sign(ManifestText(good + " next-keys=\"" + next + "\""), {&oldKey});
  const Signed badNext = Sign(ManifestText(good + " next-keys=\"" + next + " \""), {&oldKey});
  const Signed upperNext = Sign(ManifestText(good + " next-keys=\"" + std::string(64, 'A') + "\""), {&oldKey});
  struct Row {
    const char* name;
    const Signed* list;
    std::string deployment;
    uint64_t stored, minimum;
    bool accepted;
    std::string mentions;
  };
  const Row rows[] = {
      {"named list, launcher of that name", &stable, "stable", 0, 0, true, ""},
      {"named list, launcher without a name", &beta, "", 0, 0, true, ""},
      {"list of another deployment", &beta, "stable", 0, 0, false,
       "is for deployment \"beta\"; this launcher is for deployment \"stable\""},
      {"list without a name", &unnamed, "stable", 0, 0, false, "is for no named deployment; this launcher is for deployment \"stable\""},
      {"fresh folder at the minimum", &stable, "stable", 0, 5, true, ""},
      {"fresh folder below the minimum", &stable, "stable", 0, 6, false,
       "has version 5, older than version 6, the oldest this launcher accepts"},
      {"stored version still wins over a lower minimum", &stable, "stable", 6, 2, false, "older than version 6 which"},
      {"next keys", &withNext, "", 0, 0, true, ""},
      {"next keys with a stray space", &badNext, "", 0, 0, false, "malformed next keys"},
      {"next keys not lower-case", &upperNext, "", 0, 0, false, "malformed next keys"},
  };
  for (const Row& r : rows) {
    TrustInput in;
    in.manifest = Bytes(r.list->manifest);
    in.signature = &r.list->signature;
    in.keys = carried;
    in.now = kNow;
    in.storedVersion = r.stored;
    in.minimumVersion = r.minimum;
    in.deploymentName = r.deployment;
    in.manifestUrl = "http://host/game/files.xml";
    const TrustVerdict v = CheckManifestTrust(in);
    EXPECT_EQ(v.accepted, r.accepted) << r.name << ": " << Utf16ToUtf8(v.message);
    EXPECT_NE(Utf16ToUtf8(v.message).find(r.mentions), std::string::npos) << r.name << ": " << Utf16ToUtf8(v.message);
  }
  TrustInput in;
  in.manifest = Bytes(withNext.manifest);
  in.signature = &withNext.signature;
  in.keys = carried;
  in.now = kNow;
  EXPECT_EQ(CheckManifestTrust(in).nextKeys, (std::vector<ManifestKey>{newKey.PublicKey(), strangerKey.PublicKey()}));
  in.manifest = Bytes(stable.manifest);
  in.signature = &stable.signature;
  EXPECT_FALSE(CheckManifestTrust(in).nextKeys);
}

TEST(LearnedKeys, BesideTheVersionFileOneKeyALineAndRefusedWhenDamaged) {
  EXPECT_EQ(LearnedKeysPath(VersionFilePath("/games/x/", u"bin\\game")), "/games/x/bin/manifest.keys");
  TempDir dir;
  const std::string path = (dir / "manifest.keys").string();
  EXPECT_TRUE(ReadLearnedKeys(path).empty());
  ManifestKey a{}, b{};
  a.fill(0xab);
  b.fill(0x01);
  WriteLearnedKeys(path, {a, b});
  std::string abs;
  for (int i = 0; i < 32; ++i) abs += "ab";
  EXPECT_EQ(FormatKeyList({a}), abs);
  EXPECT_EQ(ReadWhole(path), FormatKeyList({a}) + "\n" + FormatKeyList({b}) + "\n");
  EXPECT_EQ(ReadLearnedKeys(path), (std::vector<ManifestKey>{a, b}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  const std::string one = FormatKeyList({a});
  for (const std::string& bad : std::vector<std::string>{"", "\n", one, one + " \n", one + "\n\n", one + "\n" + one.substr(2) + "\n",
                                 std::string(17, '\n')}) {
    dir.Write("manifest.keys", bad);
    EXPECT_THROW(ReadLearnedKeys(path), LauncherError) << bad;
  }
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += one + "\n";
  dir.Write("manifest.keys", seventeen);
  EXPECT_THROW(ReadLearnedKeys(path), LauncherError);
  EXPECT_FALSE(ParseKeyList(FormatKeyList(std::vector<ManifestKey>(17, a))));
  EXPECT_TRUE(ParseKeyList(FormatKeyList(std::vector<ManifestKey>(16, a))));
}

TEST(VersionFile, LivesBesideTheStateFileAndRefusesWhatItDidNotWrite) {
  EXPECT_EQ(VersionFilePath("/games/x/", u"bin\\game"), "/games/x/bin/manifest.ver");
  EXPECT_EQ(VersionFilePath("/games/x/", u"game"), "/games/x/manifest.ver");

  TempDir dir;
  const std::string path = (dir / "manifest.ver").string();
  EXPECT_EQ(ReadAcceptedVersion(path), 0u);
  WriteAcceptedVersion(path, 42);
  EXPECT_EQ(ReadWhole(path), "42\n");
  EXPECT_EQ(ReadAcceptedVersion(path), 42u);
  WriteAcceptedVersion(path, 9999999999999999999ull);
  EXPECT_EQ(ReadAcceptedVersion(path), 9999999999999999999ull);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  for (const char* bad : {"", "\n", "x\n", "-1\n", "12 \n", "99999999999999999999\n", "7\n\n"}) {
    dir.Write("manifest.ver", bad);
    try {
      ReadAcceptedVersion(path);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const LauncherError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
  }
  EXPECT_THROW(WriteAcceptedVersion((dir / "no-such-folder/manifest.ver").string(), 1), LauncherError);
}

}  // namespace
