// The settings record: descrambling, field reading, switches, refusal of
// damaged records, and LoadSettings with the state file.
#include <gtest/gtest.h>

#include <cstring>

#include "../update/Recorders.h"
#include "Fixtures.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/Settings.h"
#include "update/LaunchSettings.h"

namespace {

// Tests the settings record from stored bytes to a filled Settings, then LoadSettings with its
// state file. A record is six texts in the order shown here, each a two-byte count of UTF-16 units
// followed by the units, all XORed with a 512-byte table that repeats. The record tests change or
// cut plain fields, scramble them and hand them to FromStored; the time stamp is not in the record
// but passed in beside it. LoadSettings takes that stamp from data.dat in the game's folder and
// fills launcherSettings, which outlives each test and so is reset where an old value could
// mislead.
const std::vector<std::u16string> kFields = {u"spare", u"http://example.org/up/", u"Korvale Vestra",
                                             u"0",     u"1",                      u"bin\\game.exe"};

TEST(SettingsScramble, RoundTripAndTableWrapsEvery512Bytes) {
  std::vector<uint8_t> plain(1300);
  // The cast keeps the low eight bits: i = 37 gives 262, stored as 6.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> data = plain;
  Scramble(data);
  EXPECT_NE(data, plain);
  // Byte 511 uses the table's last entry, byte 512 its first again, and byte 1299 entry 275.
  for (size_t i : {size_t{0}, size_t{511}, size_t{512}, size_t{1023}, size_t{1299}})
    EXPECT_EQ(data[i], plain[i] ^ SettingsTable()[i % 512]) << "byte " << i;
  // XOR with the same table undoes itself, so one function both scrambles and descrambles.
  Scramble(data);
  EXPECT_EQ(data, plain);
}

TEST(SettingsRecord, ReadsTheSixFieldsInStoredOrder) {
  const Settings s = Settings::FromStored(Scrambled(PlainFields(kFields)), 42.5, "test");
  EXPECT_EQ(s.spareText, u"spare");
  EXPECT_EQ(s.baseUrl, u"http://example.org/up/");
  EXPECT_EQ(s.shortcutName, u"Korvale Vestra");
  EXPECT_FALSE(s.noShortcut);
  EXPECT_TRUE(s.spareFlag);
  EXPECT_EQ(s.gameExe, u"bin\\game.exe");
  EXPECT_EQ(s.storedTimestamp, 42.5);
}

TEST(SettingsRecord, SwitchIsOffOnlyForTheExactTextZero) {
  const struct {
    std::u16string text;
    bool on;
  } cases[] = {{u"0", false}, {u"1", true}, {u"00", true}, {u"", true}, {u" 0", true}, {u"0 ", true}, {u"O", true}};
  for (const auto& c : cases) {
    auto fields = kFields;
    fields[3] = c.text;
    // Both switches get the same text, so each has to follow the rule by itself.
    fields[4] = c.text;
    const Settings s = Settings::FromStored(Scrambled(PlainFields(fields)), 0, "test");
    EXPECT_EQ(s.noShortcut, c.on) << "\"" << Utf16ToUtf8(c.text) << "\"";
    EXPECT_EQ(s.spareFlag, c.on) << "\"" << Utf16ToUtf8(c.text) << "\"";
  }
}

TEST(SettingsRecord, EmptyFieldTakesTwoBytesAndTrailingBytesAreIgnored) {
  std::vector<uint8_t> plain = PlainFields({u"", u"u/", u"", u"0", u"0", u"g"});
  // Each field costs two bytes for its count and two for each character here: "u/" takes 2 + 4 =
  // 6.
  EXPECT_EQ(plain.size(), 2u + 6u + 2u + 4u + 4u + 4u);
  const Settings plainOnly = Settings::FromStored(Scrambled(plain), 0, "test");
  EXPECT_EQ(plainOnly.spareText, u"");
  EXPECT_EQ(plainOnly.shortcutName, u"");
  EXPECT_EQ(plainOnly.gameExe, u"g");

  plain.insert(plain.end(), 700, 0xEE);  // reaches past the first table wrap
  const Settings withTail = Settings::FromStored(Scrambled(plain), 0, "test");
  EXPECT_EQ(withTail.baseUrl, u"u/");
  EXPECT_EQ(withTail.gameExe, u"g");
}

// Field 0 takes 2 + 800 bytes, so field 1 starts at byte 802, which is table entry 290.
TEST(SettingsRecord, LongRecordDescramblesPastTheTableEnd) {
  auto fields = kFields;
  fields[0] = std::u16string(400, u'x');  // 800 bytes: later fields sit beyond byte 512
  // These letters have a non-zero high byte, so keeping only the low byte of each unit would fail
  // here.
  fields[5] = u"folder\\\u0643\u0648\u0631\u0641\u0627\u0644.exe";
  const Settings s = Settings::FromStored(EncodeSettings({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]}), 0, "test");
  EXPECT_EQ(s.spareText, fields[0]);
  EXPECT_EQ(s.gameExe, fields[5]);
  EXPECT_EQ(s.baseUrl, fields[1]);
}

TEST(SettingsRecord, FieldReachingPastTheEndIsRefusedWithoutReadingBeyond) {
  const std::vector<uint8_t> plain = PlainFields(kFields);
  // Every cut of a valid record ends inside a length prefix or a text.
  for (size_t cut = 0; cut < plain.size(); ++cut) {
    // Cut 0 leaves an empty record, which must be refused like the others.
    const std::vector<uint8_t> stored = Scrambled(std::vector<uint8_t>(plain.begin(), plain.begin() + cut));
    try {
      Settings::FromStored(stored, 0, "/games/launcher");
      ADD_FAILURE() << "cut at " << cut << " accepted";
    } catch (const LauncherError& e) {
      // The message has to contain the name given as the third argument, so a user can tell which
      // launcher is damaged.
      EXPECT_NE(std::string(e.what()).find("/games/launcher"), std::string::npos) << e.what();
    }
  }
  // A length prefix claiming far more than is there.
  std::vector<uint8_t> bogus = {0xFF, 0xFF, 'a', 0};
  size_t cursor = 0;
  try {
    ReadField(bogus, cursor);
    FAIL();
  } catch (const FieldPastEnd& e) {
    EXPECT_EQ(e.fieldStart, 0u);
    // The count 0xFFFF asks for 2 + 131070 = 131072 bytes, prefix included, which no longer fits
    // in 16 bits.
    EXPECT_EQ(e.needed, 2u + 2u * 0xFFFF);
    EXPECT_EQ(e.available, 4u);
  }
  // A refused read leaves the cursor at the start of the field.
  EXPECT_EQ(cursor, 0u);
}

TEST(SettingsRecord, MissingOrEmptyRecordShowsTheMessageThenNoResource) {
  const ResourceBundle none;
  ResourceBundle withEmpty;
  withEmpty.Put(kSettingsResourceId, {});
  // The cast gives both pointers one type, which a braced list in a range-for needs.
  for (const ResourceBundle* bundle : {&none, static_cast<const ResourceBundle*>(&withEmpty)}) {
    // A new recorder for each bundle, so the box count below starts from zero.
    RecordingWindowThread ui;
    try {
      Settings(*bundle, kSettingsResourceId, 0.0, ui);
      FAIL() << "no error";
    } catch (const LauncherError& e) {
      EXPECT_STREQ(e.what(), "No resource!");
    }
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0], (RecordedBox{u"No settings. Please use Packsmith.exe", u"Error", MsgIcon::Error}));
  }
}

TEST(SettingsRecord, EncodeRefusesTextsLongerThanALengthPrefixHolds) {
  // 65536 is one more than a 16-bit count can hold and would wrap to 0; dropping one character
  // below gives 65535, the longest text that fits.
  SettingsRecord r{u"", u"u/", u"", u"0", u"0", std::u16string(65536, u'a')};
  EXPECT_THROW(EncodeSettings(r), LauncherError);
  r.gameExe.pop_back();
  EXPECT_EQ(Settings::FromStored(EncodeSettings(r), 0, "t").gameExe.size(), 65535u);
}

// LoadSettings against a launcher folder on disk.
class LoadSettingsTest : public ::testing::Test {
 protected:
  ResourceBundle BundleWithGame(const std::u16string& gameExe) {
    ResourceBundle b;
    // The order is that of the record: "1" turns noShortcut on, "0" leaves spareFlag off.
    b.Put(kSettingsResourceId, EncodeSettings({u"", u"http://h/", u"name", u"1", u"0", gameExe}));
    return b;
  }
  std::string Folder() const { return dir.path().string() + "/"; }
  void WriteStamp(const std::string& relative, std::vector<uint8_t> bytes) { WriteBytes(dir / relative, bytes); }

  TempDir dir;
  RecordingWindowThread ui;
};

// Gives a double's eight bytes as they lie in memory, both to write a state file and to compare a
// loaded stamp bit by bit.
std::vector<uint8_t> DoubleBytes(double v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

TEST_F(LoadSettingsTest, StateFileFollowsTheFolderPartOfTheGamePath) {
  WriteStamp("bin/data.dat", DoubleBytes(1234.5));
  // The third case has no state file in its folder and must give 0, not fall back on this 99.
  WriteStamp("data.dat", DoubleBytes(99.0));
  const struct {
    std::u16string gameExe;
    double expected;
  } cases[] = {{u"bin\\game.exe", 1234.5}, {u"game.exe", 99.0}, {u"other\\game.exe", 0.0}};
  for (const auto& c : cases) {
    // Clears what the last pass left, so the values checked below come from this load.
    launcherSettings = Settings();
    ASSERT_TRUE(LoadSettings(BundleWithGame(c.gameExe), Folder(), ui));
    EXPECT_EQ(launcherSettings.storedTimestamp, c.expected) << Utf16ToUtf8(c.gameExe);
    EXPECT_EQ(launcherSettings.gameExe, c.gameExe);
    EXPECT_TRUE(launcherSettings.noShortcut);
    EXPECT_EQ(launcherSettings.baseUrl, u"http://h/");
  }
}

TEST_F(LoadSettingsTest, ShortStateFileIsZeroFilled) {
  WriteStamp("data.dat", {0x11, 0x22, 0x33});
  ASSERT_TRUE(LoadSettings(BundleWithGame(u"game.exe"), Folder(), ui));
  const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0, 0, 0, 0, 0};
  EXPECT_EQ(DoubleBytes(launcherSettings.storedTimestamp), expected);
}

TEST_F(LoadSettingsTest, MissingRecordLeavesTheSettingsEmpty) {
  // An earlier test may have left a baseUrl here, which would fail the last check even if this
  // load wrote nothing.
  launcherSettings = Settings();
  EXPECT_THROW(LoadSettings(ResourceBundle(), Folder(), ui), LauncherError);
  EXPECT_EQ(ui.Boxes().size(), 1u);
  EXPECT_TRUE(launcherSettings.baseUrl.empty());
}

}  // namespace
