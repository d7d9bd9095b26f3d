// The File record's hash decoders and the bounded text conversions.
#include <gtest/gtest.h>

#include "../update/Recorders.h"
#include "../update/TestFiles.h"
#include "platform/Error.h"
#include "manifest/File.h"

namespace {

// Feeds sample texts to two hash decoders and to both text conversions and compares what comes
// back with known values. Each hash text goes through File's value constructor and through
// ParseHash, which must either produce the bytes of kAbcMd5 or throw a LauncherError quoting the
// text. The conversion tests build a new RecordingWindowThread per case, so a box counted there
// belongs to that case alone; a null window is tried separately.
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";  // MD5("abc")

struct HashCase {
  const char* name;
  std::string text;
  bool fileEntryAccepts;  // the value constructor: first 32 characters
  bool selfAccepts;       // ParseHash: exactly 32 characters
};

class HashRules : public testing::TestWithParam<HashCase> {};

TEST_P(HashRules, FileEntryLenientSelfEntryStrict) {
  const HashCase& c = GetParam();
  if (c.fileEntryAccepts) {
    File f(false, false, u"a", c.text, 1, 0);
    EXPECT_EQ(HexOf(f.hash), kAbcMd5);
  } else {
    try {
      File f(false, false, u"a", c.text, 1, 0);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const LauncherError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid hash: " + c.text);
    }
  }
  // Default-constructed, so its hash starts as sixteen zero bytes and a match below shows that
  // ParseHash wrote the digest.
  File self;
  if (c.selfAccepts) {
    ParseHash(self, c.text);
    EXPECT_EQ(HexOf(self.hash), kAbcMd5);
  } else {
    try {
      ParseHash(self, c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const LauncherError& e) {
      // The message quotes the text whole, not just its first 32 characters: for kAbcMd5 + "zz" it
      // must hold all 34.
      EXPECT_EQ(std::string(e.what()), "Invalid hash: " + c.text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HashRules,
    testing::Values(HashCase{"lower", kAbcMd5, true, true},
                    HashCase{"upper", "900150983CD24FB0D6963F7D28E17F72", true, true},
                    HashCase{"mixed", "900150983cD24Fb0D6963f7d28E17f72", true, true},
                    HashCase{"longer_tail_ignored_by_file_entry", kAbcMd5 + "zz", true, false},
                    HashCase{"longer_hex_tail", kAbcMd5 + "00", true, false},
                    HashCase{"one_short", kAbcMd5.substr(0, 31), false, false},
                    HashCase{"empty", "", false, false},
                    HashCase{"bad_first_digit", "g" + kAbcMd5.substr(1), false, false},
                    HashCase{"bad_last_digit", kAbcMd5.substr(0, 31) + "g", false, false},
                    HashCase{"space_inside", "90015098 cd24fb0d6963f7d28e17f72", false, false},
                    HashCase{"prefix", "0x" + kAbcMd5.substr(2), false, false}),
    [](const testing::TestParamInfo<HashCase>& i) { return std::string(i.param.name); });

TEST(FileRecord, DefaultIsTheEndMarkerAndValuesAreCopied) {
  const File marker;
  EXPECT_TRUE(marker.path.empty());
  EXPECT_EQ(marker.size, 0);
  EXPECT_EQ(marker.timestamp, 0.0);
  EXPECT_EQ(marker.hash, (std::array<uint8_t, 16>{}));

  // The last argument is the bit pattern of a double, not a number to convert: exponent field
  // 0x41D is 1053, less the bias 1023 gives 30, and a zero fraction makes it 2^30.
  const File f(true, true, u"data\\x.pak", kAbcMd5, 42, 0x41D0000000000000ull);
  EXPECT_TRUE(f.critical);
  EXPECT_TRUE(f.once);
  EXPECT_EQ(f.path, u"data\\x.pak");
  EXPECT_EQ(f.size, 42);
  EXPECT_EQ(f.timestamp, 1073741824.0);  // 2^30
}

// Lengths around the limits: below, at (warned, kept whole) and above (warned, cut).
TEST(FromUtf8, WarnsAtTheLimitAndCutsAbove) {
  struct Case {
    std::string input;
    size_t expectedUnits;
    bool warned;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  // The limit is 8191 UTF-16 units. 8190 letters plus the two-unit smile make 8192, and a plain
  // cut would leave half a pair, so 8190 remain; 8189 plus two is exactly 8191, kept whole but
  // still warned about.
  const Case cases[] = {
      {std::string(8190, 'a'), 8190, false},
      {std::string(8191, 'a'), 8191, true},
      {std::string(8192, 'a'), 8191, true},
      {std::string(20000, 'a'), 8191, true},
      // The limit falls between the halves of a surrogate pair: the pair goes.
      {std::string(8190, 'a') + smile, 8190, true},
      {std::string(8189, 'a') + smile, 8191, true},
  };
  for (const Case& c : cases) {
    RecordingWindowThread ui;
    const std::u16string out = FromUtf8(c.input, &ui);
    EXPECT_EQ(out.size(), c.expectedUnits) << c.input.size();
    const auto boxes = ui.Boxes();
    // Fatal on a mismatch, because boxes[0] below must exist.
    ASSERT_EQ(boxes.size(), c.warned ? 1u : 0u) << c.input.size();
    if (c.warned) {
      EXPECT_EQ(boxes[0].caption, u"Warning");
      EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);
      // The warning quotes the uncut input, even where the result was shortened.
      EXPECT_EQ(boxes[0].text, u"Too long: \"" + Utf8ToUtf16(c.input) + u"\"");
    }
  }
}

TEST(FromUtf8, ReplacesInvalidSequencesAndNeedsNoWindow) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(FromUtf8("a\xFF" "b", nullptr), u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("", nullptr), u"");
  EXPECT_EQ(FromUtf8("d\xC3\xA9j\xC3\xA0", nullptr), u"d\u00E9j\u00E0");
  // Without a window the cut still happens; just the warning is dropped.
  EXPECT_EQ(FromUtf8(std::string(9000, 'x'), nullptr).size(), 8191u);
}

TEST(ToUtf8, WarnsAtTheLimitAndCutsAtACharacterBoundary) {
  struct Case {
    std::u16string input;
    size_t expectedBytes;
    bool warned;
  };
  // Here the limit is 4095 bytes of output, not units of input. 4094 letters plus a two-byte
  // character would need 4096, so the character goes and 4094 remain; 4092 plus three bytes fills
  // 4095 and leaves no room for the "b".
  const Case cases[] = {
      {std::u16string(4094, u'a'), 4094, false},
      {std::u16string(4095, u'a'), 4095, true},
      {std::u16string(4096, u'a'), 4095, true},
      // A two-byte character across the limit is dropped whole.
      {std::u16string(4094, u'a') + u"\u00E9", 4094, true},
      // A three-byte character ending exactly at the limit is kept.
      {std::u16string(4092, u'a') + u"\u20AC" + u"b", 4095, true},
  };
  for (const Case& c : cases) {
    RecordingWindowThread ui;
    const std::string out = ToUtf8(c.input, &ui);
    EXPECT_EQ(out.size(), c.expectedBytes) << c.input.size();
    // Decodes the result and compares it with an equally long start of the input. A character cut
    // in half would decode to U+FFFD and differ.
    EXPECT_EQ(Utf8ToUtf16(out), c.input.substr(0, Utf8ToUtf16(out).size())) << "cut inside a character";
    const auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), c.warned ? 1u : 0u) << c.input.size();
    if (c.warned) {
      EXPECT_EQ(boxes[0], (RecordedBox{u"Too long: \"" + c.input + u"\"", u"Warning", MsgIcon::Warning}));
    }
  }
  EXPECT_EQ(ToUtf8(u"", nullptr), "");
  EXPECT_EQ(ToUtf8(u"caf\u00E9", nullptr), "caf\xC3\xA9");
}

}  // namespace
