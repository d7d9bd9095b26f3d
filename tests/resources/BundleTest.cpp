// The resource bundle appended to an executable, the string table read from
// it, and the deployment settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Fixtures.h"
#include "platform/Error.h"
#include "resources/Bundle.h"
#include "resources/ByteIo.h"
#include "resources/Deployment.h"
#include "resources/ManifestKeys.h"
#include "resources/StringTable.h"

namespace {

const std::vector<uint8_t> kExecutable = {0x7F, 'E', 'L', 'F', 1, 2, 3, 4, 5, 6, 7, 8, 9};

std::vector<uint8_t> Data(const std::string& s) { return {s.begin(), s.end()}; }

// SetUp leaves two views of the same content: source, the bundle in memory, and file, the 13
// executable bytes followed by the serialized bundle. Tests write file, or a changed copy of it,
// into dir and compare what is read back with source.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.Put(1, Data("pack"));
    source.Put(64832, Data("settings"));
    // A resource without data, to tell "present but empty" from "not there".
    source.Put(-7, {});
    source.Put("Caladea", Data("font"));
    source.Put("DESIGN/close_up.png", Data("png"));
    source.Put("Größe", Data("unicode"));
    source.PutString(0, u"Caladea|Caladea");
    source.PutString(1, u"Checking files, please wait...");
    source.PutString(101, u"\u0641\u062D\u0635 \u0627\u0644\u0645\u0644\u0641\u0627\u062A");
    file = kExecutable;
    // Serialize needs the length of what comes before it, because the offsets it stores count from
    // the start of the whole file. A tail made for another length would not be readable here.
    const auto tail = source.Serialize(file.size());
    file.insert(file.end(), tail.begin(), tail.end());
  }

  ResourceBundle source;
  std::vector<uint8_t> file;
  TempDir dir;
};

TEST_F(BundleTest, FindsByIdByNameIgnoringCaseAndStrings) {
  WriteBytes(dir / "launcher", file);
  const ResourceBundle b = ResourceBundle::FromFile(dir / "launcher");
  ASSERT_NE(b.Find(1), nullptr);
  EXPECT_EQ(*b.Find(1), Data("pack"));
  EXPECT_EQ(*b.Find(64832), Data("settings"));
  // Find returns a null pointer for a missing resource, so an empty one must give a pointer to an
  // empty vector.
  ASSERT_NE(b.Find(-7), nullptr);
  EXPECT_TRUE(b.Find(-7)->empty());
  EXPECT_EQ(b.Find(2), nullptr);
  for (const char* name : {"Caladea", "CALADEA", "caladea"}) {
    ASSERT_NE(b.Find(std::string_view(name)), nullptr) << name;
    EXPECT_EQ(*b.Find(std::string_view(name)), Data("font"));
  }
  EXPECT_EQ(*b.Find(std::string_view("design/CLOSE_UP.PNG")), Data("png"));
  EXPECT_EQ(*b.Find(std::string_view("GRÖSSE")), Data("unicode"));  // full case folding: ß ~ SS
  EXPECT_EQ(b.Find(std::string_view("Caladea.ttf")), nullptr);
  EXPECT_EQ(b.String(0), u"Caladea|Caladea");
  EXPECT_EQ(b.String(101), source.String(101));
  EXPECT_EQ(b.String(2), std::nullopt);
  EXPECT_EQ(b.Path(), dir / "launcher");
  EXPECT_EQ(ExecutableLength(file, "x"), kExecutable.size());
}

TEST_F(BundleTest, FileWithoutBundleIsAnEmptyBundle) {
  // The last input is 31 bytes long, one less than the 32-byte footer, so reading a footer without
  // checking the length first would run past the start.
  for (const auto& bytes : {kExecutable, std::vector<uint8_t>{}, std::vector<uint8_t>(31, 'K')}) {
    WriteBytes(dir / "plain", bytes);
    const ResourceBundle b = ResourceBundle::FromFile(dir / "plain");
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.Find(1), nullptr);
    EXPECT_EQ(b.Find(std::string_view("DESIGN")), nullptr);
    EXPECT_EQ(b.String(0), std::nullopt);
    EXPECT_EQ(ExecutableLength(bytes, "plain"), bytes.size());
  }
  // A file without a bundle is normal, but a file that cannot be opened is an error.
  EXPECT_THROW(ResourceBundle::FromFile(dir / "does-not-exist"), LauncherError);
}

TEST_F(BundleTest, TruncatedOrCorruptBundleIsRefusedNamingTheFile) {
  // The footer is the last 32 bytes. As patched below it holds the payload offset at 0, the index
  // offset at 8, the number of entries at 16 and the version at 20.
  const size_t footer = file.size() - 32;
  // Returns a copy of file with value written at the given position in width bytes, lowest byte
  // first. 1000 in 4 bytes becomes E8 03 00 00.
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::vector<uint8_t> f = file;
    for (size_t i = 0; i < width; ++i) f[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return f;
  };
  // Each row damages one field and leaves the rest intact, so the refusal comes from that field's
  // check. The last two go through the index offset in the footer to reach the first index entry:
  // its kind byte, and an 8-byte field 13 bytes further on, set to 1 MiB.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"payload offset past the index", patched(footer, file.size(), 8)},
      {"index offset past the footer", patched(footer + 8, file.size(), 8)},
      {"more entries than the index holds", patched(footer + 16, 1000, 4)},
      {"fewer entries than the index holds", patched(footer + 16, 2, 4)},
      {"unknown version", patched(footer + 20, 9, 4)},
      {"unknown entry kind", patched(LoadU64(file, footer + 8), 9, 1)},
      {"data beyond the payload", patched(LoadU64(file, footer + 8) + 5 + 8, 1u << 20, 8)},
  };
  // The tail of the file cut away at the front (a bundle whose start was
  // lost) keeps the footer but its offsets no longer fit.
  cases.push_back({"front cut", std::vector<uint8_t>(file.begin() + 20, file.end())});
  for (const auto& [what, bytes] : cases) {
    WriteBytes(dir / "bad", bytes);
    try {
      ResourceBundle::FromFile(dir / "bad");
      ADD_FAILURE() << what << ": accepted";
    } catch (const LauncherError& e) {
      // The message must carry the full path, so that the user learns which file is damaged.
      EXPECT_NE(std::string(e.what()).find((dir / "bad").string()), std::string::npos) << what << ": " << e.what();
    }
    EXPECT_THROW(ResourceBundle::FromImage(bytes, "bad"), LauncherError) << what;
  }
}

TEST_F(BundleTest, RewritingReplacesTheBundleInsteadOfStacking) {
  ResourceBundle second;
  second.Put(5, Data("five"));
  // The old bundle is cut off before the new one is appended. Appended without the cut, the old
  // one would stay in the file as dead weight and count as part of the executable.
  std::vector<uint8_t> again(file.begin(), file.begin() + static_cast<long>(ExecutableLength(file, "f")));
  EXPECT_EQ(again, kExecutable);
  const auto tail = second.Serialize(again.size());
  again.insert(again.end(), tail.begin(), tail.end());
  const ResourceBundle b = ResourceBundle::FromImage(again, "again");
  EXPECT_EQ(b.Find(1), nullptr);
  EXPECT_EQ(*b.Find(5), Data("five"));
}

// A PE image (PE32 or PE32+) with a bundle, signed the way Authenticode
// signs: zero padding to a multiple of 8, then the certificate table, which
// the security data directory points at.
std::vector<uint8_t> SignedPe(const ResourceBundle& bundle, bool pe32Plus, size_t executableBytes) {
  // The image is at least 0x200 bytes long. That first part is cleared for the headers, and the
  // rest stays filled with a byte that stands for code.
  std::vector<uint8_t> image(std::max<size_t>(executableBytes, 0x200), 0xCC);
  std::fill(image.begin(), image.begin() + 0x200, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // The field at 0x3C holds the offset of the "PE" signature.
  image[0x3C] = 0x80;
  std::memcpy(image.data() + 0x80, "PE\0\0", 4);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const size_t optional = 0x80 + 24;
  // The two bytes form the magic number, low byte first: 0x10B for PE32, 0x20B for PE32+.
  image[optional] = 0x0B;
  image[optional + 1] = pe32Plus ? 0x02 : 0x01;
  // The data directories start at 96 or 112 bytes because PE32+ has wider address fields in front
  // of them.
  const size_t directories = optional + (pe32Plus ? 112 : 96);
  image[directories - 4] = 16;  // NumberOfRvaAndSizes
  const auto tail = bundle.Serialize(image.size());
  image.insert(image.end(), tail.begin(), tail.end());
  // Rounds up to a multiple of 8: 1029 becomes 1036 / 8 * 8 = 1032, while 1032 stays. After this
  // the bundle's footer may no longer be directly before the table, so a reader has to step back
  // over the zeros.
  image.resize((image.size() + 7) / 8 * 8, 0);
  const auto table = static_cast<uint32_t>(image.size());
  const std::vector<uint8_t> certificate(1000, 0x30);
  image.insert(image.end(), certificate.begin(), certificate.end());
  // The security entry is the fifth directory, 4 * 8 = 32 bytes in: first the table's position,
  // then its size. Unlike the other directories it holds a file offset and not a memory address.
  for (int i = 0; i < 4; ++i) {
    image[directories + 32 + i] = static_cast<uint8_t>(table >> (8 * i));
    image[directories + 36 + i] = static_cast<uint8_t>(certificate.size() >> (8 * i));
  }
  return image;
}

TEST_F(BundleTest, SignedExecutableKeepsItsBundleBeforeTheCertificateTable) {
  // Executable lengths that leave 0 to 7 bytes of padding before the table.
  for (const bool pe32Plus : {false, true}) {
    for (size_t length = 0x400; length < 0x408; ++length) {
      const std::string what = (pe32Plus ? "PE32+ " : "PE32 ") + std::to_string(length);
      std::vector<uint8_t> image = SignedPe(source, pe32Plus, length);
      EXPECT_EQ(*ResourceBundle::FromImage(image, "signed").Find(1), Data("pack")) << what;
      WriteBytes(dir / "signed.exe", image);
      EXPECT_EQ(*ResourceBundle::FromFile(dir / "signed.exe").Find("caladea"), Data("font")) << what;
      // The length must leave out the bundle, the padding and the certificate, or a later branding
      // would keep parts of them as code.
      EXPECT_EQ(ExecutableLength(image, "signed"), length) << what;

      // Branding again drops the signature: no table, no entry pointing at it.
      ASSERT_TRUE(DropCertificateTable(image)) << what;
      // Without the table the bundle must still be found and the executable must have the same
      // length as before.
      EXPECT_EQ(ExecutableLength(image, "unsigned"), length) << what;
      EXPECT_EQ(*ResourceBundle::FromImage(image, "unsigned").Find(64832), Data("settings")) << what;
      // A second call finds no table to drop and says so by returning false.
      EXPECT_FALSE(DropCertificateTable(image)) << what;
    }
  }
  // An ELF file, or a PE whose table is not at the end, is left as it is.
  EXPECT_FALSE(DropCertificateTable(file));
}

TEST(StringTable, LanguageBlockStopsAtFirstEmptyOrMissing) {
  ResourceBundle b;
  for (int i = 0; i < 5; ++i) b.PutString(i, u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  b.PutString(6, u"after the gap");
  b.PutString(100, u"Font|Face");
  b.PutString(101, u"");
  b.PutString(102, u"after empty");
  // Number 5 is missing, so the block ends there and number 6 is not reached.
  EXPECT_EQ(LoadLanguageBlock(b, 0), (std::vector<std::u16string>{u"e0", u"e1", u"e2", u"e3", u"e4"}));
  // An empty string ends a block just as a missing one does, so number 102 is not reached either.
  EXPECT_EQ(LoadLanguageBlock(b, 100), (std::vector<std::u16string>{u"Font|Face"}));
  EXPECT_TRUE(LoadLanguageBlock(b, 200).empty());
  EXPECT_TRUE(LoadLanguageBlock(ResourceBundle(), 0).empty());
  // One name for each language block, taken from its first string. "e0" has no bar and gives an
  // empty name; "Font|Face" gives "Font".
  EXPECT_EQ(FontResourceNames(b), (std::vector<std::u16string>{u"", u"Font"}));
}

TEST(StringTable, FontEntrySplitsAtTheFirstBar) {
  const struct {
    // Only the first bar separates, so a later one belongs to the face. Without a bar the whole
    // entry is the face and the resource name is empty.
    std::u16string entry, resource, face;
  } cases[] = {{u"Caladea|Caladea", u"Caladea", u"Caladea"},
               {u"CAMBRIA|Cambria Math|x", u"CAMBRIA", u"Cambria Math|x"},
               {u"NoBar", u"", u"NoBar"},
               {u"|Face", u"", u"Face"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FontResourceName(c.entry), c.resource);
    EXPECT_EQ(FontFace(c.entry), c.face);
  }
}

TEST(StringTable, TextFileKeepsSpacesAndUnescapesLineFeeds) {
  const auto t = ParseStringTable("# comment\n0\tCaladea|Caladea\r\n2\tChecking \n\n16\tA!\\n\\nB\\\\C\\tD\n-3\tminus\n",
                                  "strings.txt");
  EXPECT_EQ(t.at(0), u"Caladea|Caladea");
  EXPECT_EQ(t.at(2), u"Checking ");
  EXPECT_EQ(t.at(16), u"A!\n\nB\\C\tD");
  EXPECT_EQ(t.at(-3), u"minus");
  EXPECT_EQ(t.size(), 4u);
}

TEST(StringTable, MalformedLinesNameFileAndLine) {
  const struct {
    // In order: no tab, a number with a letter in it, a number beyond 32 bits, a number used twice
    // (blamed on its second line), an unknown escape, a backslash with nothing after it, and bytes
    // that are not valid UTF-8.
    std::string text, where;
  } cases[] = {{"0\tok\nno tab here\n", "s.txt:2"},
               {"x1\ttext\n", "s.txt:1"},
               {"99999999999\ttext\n", "s.txt:1"},
               {"1\ta\n1\tb\n", "s.txt:2"},
               {"1\tbad \\q escape\n", "s.txt:1"},
               {"1\tends in \\\n", "s.txt:1"},
               {"1\t\xC3\x28\n", "s.txt:1"}};
  for (const auto& c : cases) {
    try {
      ParseStringTable(c.text, "s.txt");
      ADD_FAILURE() << c.text;
    } catch (const LauncherError& e) {
      // rfind from position 0 can match only at the start, so the message must begin with file and
      // line.
      EXPECT_EQ(std::string(e.what()).rfind(c.where + ":", 0), 0u) << e.what();
    }
  }
}

TEST(Deployment, ReadsLinksAndSwitchesWithDefaults) {
  ResourceBundle b;
  // A bundle without the settings resource is valid and gives the defaults: empty links and both
  // checks left on.
  EXPECT_EQ(LoadDeployment(b).WebsiteBtn, u"");
  EXPECT_FALSE(LoadDeployment(b).noPeerCheck);
  b.Put(kDeploymentResource,
        Data(R"({"links": {"WebsiteBtn": "https://a.example.org/", "ForumBtn": ""}, "noHostCheck": true})"));
  // Keys absent from the JSON keep their defaults even when their neighbours are set.
  const DeploymentSettings d = LoadDeployment(b);
  EXPECT_EQ(d.WebsiteBtn, u"https://a.example.org/");
  EXPECT_EQ(d.AccountBtn, u"");
  EXPECT_FALSE(d.noPeerCheck);
  EXPECT_TRUE(d.noHostCheck);
}

TEST(Deployment, CarriesTheManifestKeysAndRefusesDamagedOnes) {
  ResourceBundle b;
  EXPECT_TRUE(LoadDeployment(b).manifestKeys.empty());
  ManifestKey one{}, two{};
  one.fill(1);
  two.fill(2);
  b.Put(kManifestKeysResource, EncodeManifestKeys({one, two}));
  // The keys come back in the order they were encoded.
  EXPECT_EQ(LoadDeployment(b).manifestKeys, (std::vector<ManifestKey>{one, two}));
  // Encoding refuses a repeated key and an empty list, so neither can get into a launcher this
  // way.
  EXPECT_THROW(EncodeManifestKeys({one, one}), LauncherError);
  EXPECT_THROW(EncodeManifestKeys({}), LauncherError);
  // A launcher whose keys are damaged must not start without them.
  for (size_t size : {size_t{0}, size_t{31}, size_t{33}, 32 * (kMaxManifestKeys + 1)}) {
    b.Put(kManifestKeysResource, std::vector<uint8_t>(size, 7));
    EXPECT_THROW(LoadDeployment(b), LauncherError) << size;
  }
  // The fingerprint is the SHA-256 of the raw key: that of 32 zero bytes.
  EXPECT_EQ(KeyFingerprint(ManifestKey{}), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

TEST(Deployment, ReadsMirrorsAndTheBandwidthLimit) {
  const DeploymentSettings none = ParseDeployment("{}", "d.json");
  EXPECT_EQ(none.maxBytesPerSecond, 0);
  EXPECT_TRUE(none.mirrors.empty());
  // 1099511627776 is 2^40, the highest limit accepted; the next test shows that one more is
  // refused. Mirrors may use http or https and keep their order.
  const DeploymentSettings d = ParseDeployment(
      R"({"mirrors": ["https://m1.example.org/game/", "http://127.0.0.1:8080/"],
          "network": {"maxBytesPerSecond": 1099511627776}})",
      "d.json");
  EXPECT_EQ(d.mirrors, (std::vector<std::string>{"https://m1.example.org/game/", "http://127.0.0.1:8080/"}));
  EXPECT_EQ(d.maxBytesPerSecond, int64_t{1} << 40);
}

TEST(Deployment, MalformedJsonOrWrongTypesAreRefused) {
  // Builds 33 mirrors, m0 to m32, which is too many.
  std::string tooMany = R"({"mirrors": ["http://m0/")";
  for (int i = 1; i <= 32; ++i) tooMany += ", \"http://m" + std::to_string(i) + "/\"";
  tooMany += "]}";
  // Besides broken syntax and wrong types, these cover the rules on values. Switches take only
  // true or false, not 0 or a quoted word. The limit must be a whole number from 0 to 2^40. A
  // mirror must be an http or https address that ends in a slash, has no spaces and is not
  // overlong; the long one here has 2059 characters.
  for (const std::string& json : {std::string("{"), std::string("[]"), std::string(R"({"links": []})"),
                                 std::string(R"({"links": {"FbBtn": 5}})"), std::string(R"({"noPeerCheck": "false"})"),
                                 std::string(R"({"noPeerCheck": 0})"),
                                 std::string(R"({"network": {"maxBytesPerSecond": -1}})"),
                                 std::string(R"({"network": {"maxBytesPerSecond": 1099511627777}})"),
                                 std::string(R"({"network": {"maxBytesPerSecond": 1.5}})"),
                                 std::string(R"({"mirrors": "https://m.example.org/"})"),
                                 std::string(R"({"mirrors": [5]})"), std::string(R"({"mirrors": ["https://m.example.org"]})"),
                                 std::string(R"({"mirrors": ["file:///srv/game/"]})"),
                                 std::string(R"({"mirrors": ["https://m.example.org/a b/"]})"),
                                 "{\"mirrors\": [\"https://m/" + std::string(2048, 'x') + "/\"]}", tooMany}) {
    try {
      ParseDeployment(json, "deployment.json");
      ADD_FAILURE() << json;
    } catch (const LauncherError& e) {
      EXPECT_NE(std::string(e.what()).find("deployment.json"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// What ParseDeployment's message must hold for each fault an operator makes
// while editing deployment.json by hand.
struct DeploymentFault {
  const char* json;
  std::vector<std::string> mentions;
};

TEST(Deployment, UnknownKeysAreNamedAndSyntaxErrorsGiveTheirPosition) {
  const DeploymentFault cases[] = {
      {R"({"noPeerChek": true})", {"deployment.json", "unknown key \"noPeerChek\""}},
      {R"({"links": {"WebsiteBtn": "", "Forum": ""}})", {"unknown key \"links.Forum\""}},
      {R"({"network": {"connectTimeout": 5, "lowSpeedLimt": 1}})", {"unknown key \"network.lowSpeedLimt\""}},
      // A missing comma at the end of line 3: the parser stops at the end of
      // the string that follows it.
      {"{\n  \"noPeerCheck\": false,\n  \"noHostCheck\": false\n  \"links\": {}\n}",
       {"deployment.json", "line 4, column 9 (byte 58)", "unexpected string literal"}},
      {"{\"links\": {\"FbBtn\": \"x\",}}", {"line 1, column 25"}},
      {"", {"line 1, column 1"}},
  };
  for (const DeploymentFault& c : cases) {
    try {
      ParseDeployment(c.json, "deployment.json");
      ADD_FAILURE() << c.json;
    } catch (const LauncherError& e) {
      for (const std::string& m : c.mentions) EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << e.what();
    }
  }
  // Every key the settings know still goes through.
  EXPECT_NO_THROW(ParseDeployment(R"({"links": {"WebsiteBtn": "", "AccountBtn": "", "DonateBtn": "", "DiscordBtn": "",
      "FbBtn": "", "ForumBtn": ""}, "noPeerCheck": false, "noHostCheck": false,
      "network": {"connectTimeout": 30, "lowSpeedLimit": 100, "lowSpeedTime": 60}, "gameName": "Ash Vale"})",
                                  "deployment.json"));
}

TEST(Deployment, TheGamesNameWithItsDefaultAndBounds) {
  EXPECT_EQ(ParseDeployment("{}", "d").gameName, u"Korvale Vestra");
  EXPECT_EQ(ParseDeployment(R"({"gameName": "Ash Vale \u00e9"})", "d").gameName, u"Ash Vale \u00e9");
  // 100 characters are the longest name accepted; 101 are refused below.
  EXPECT_EQ(ParseDeployment("{\"gameName\": \"" + std::string(100, 'x') + "\"}", "d").gameName.size(), 100u);
  // The \n in the third name is a JSON escape, so the parsed name holds a real line feed, which is
  // refused.
  const std::vector<std::string> refused = {R"({"gameName": ""})", R"({"gameName": 5})", R"({"gameName": "a\nb"})",
                                           "{\"gameName\": \"" + std::string(101, 'x') + "\"}"};
  for (const std::string& json : refused) {
    try {
      ParseDeployment(json, "deployment.json");
      ADD_FAILURE() << json;
    } catch (const LauncherError& e) {
      EXPECT_NE(std::string(e.what()).find("\"gameName\" must be"), std::string::npos) << e.what();
    }
  }
  // A launcher whose deployment is damaged still has a title for the box
  // that says so.
  ResourceBundle bundle;
  // A lone brace is not valid JSON, and ParseDeployment would throw on it. GameName must return
  // the default name instead.
  bundle.Put(kDeploymentResource, std::vector<uint8_t>{'{'});
  EXPECT_EQ(GameName(bundle), u"Korvale Vestra");
  const std::string named = R"({"gameName": "Ash Vale"})";
  bundle.Put(kDeploymentResource, std::vector<uint8_t>(named.begin(), named.end()));
  EXPECT_EQ(GameName(bundle), u"Ash Vale");
}

}  // namespace
