// Reading "files.xml": structure rules, attribute rules, refusals, the set's
// order and keys, and the encodings the reader accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "../update/Recorders.h"
#include "../update/TestFiles.h"
#include "platform/Collation.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "manifest/Manifest.h"

namespace {

// Feeds small XML documents to ParseManifest and checks the entries, the self record and the
// message boxes that result. Most tests go through Parse, which fills the set and the self record
// with stale values first and gathers the outcome in a Parsed. A document can be accepted, refused
// with a box and a false return, or refused by a LauncherError; tests tell the last two apart by
// looking at error and boxes. The PathOrder tests check the ordering on its own under several
// locales, and share their name pairs with a ParseManifest test, so that the set's keys are held
// to the same rule.
const std::string H1 = "900150983cd24fb0d6963f7d28e17f72";  // MD5("abc")
const std::string H2 = "d41d8cd98f00b204e9800998ecf8427e";  // MD5("")

struct Parsed {
  bool ok = false;
  std::optional<std::string> error;  // LauncherError text when one was raised
  ManifestSet set;
  File self;
  std::vector<RecordedBox> boxes;

  // Pointers into set, in the set's own order, so Entries()[0] is the entry that sorts first and
  // not the one written first. They are valid only while this Parsed lives and its set is
  // unchanged.
  std::vector<const File*> Entries() const {
    std::vector<const File*> out;
    for (const File& f : set) out.push_back(&f);
    return out;
  }
};

// Turns a thrown LauncherError into p.error with ok left false, so a test can check a refusal of
// either kind on the returned value. After a refusal the set and self are not meaningful to a
// test, since they may still hold the stale values.
Parsed Parse(std::string_view xml) {
  Parsed p;
  RecordingWindowThread ui;
  p.self.path = u"stale";  // the reader must replace whatever it is given
  // A leftover entry: the tests that count entries would see one too many if the reader added to
  // the set instead of replacing its content.
  p.set.insert(File(false, false, u"stale", H1, 1, 0));
  try {
    p.ok = ParseManifest({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()}, p.set, p.self, ui);
  } catch (const LauncherError& e) {
    p.error = e.what();
  }
  // Taken after the catch, so boxes shown before an exception are kept too.
  p.boxes = ui.Boxes();
  return p;
}

std::string Entry(std::string_view attrs, std::string_view name = "file") {
  return "<" + std::string(name) + " " + std::string(attrs) + "/>";
}

// The root's name plays no part: "files", "anything" and "r" are all accepted. White space, a
// declaration and a comment do not count as entries, and both stale values from Parse must be
// gone.
TEST(ParseManifest, RootWithoutChildrenGivesEmptySetAndNoSelf) {
  for (const char* xml : {"<files/>", "<anything>\n  \n</anything>", "<?xml version=\"1.0\"?><!-- c --><r></r>"}) {
    Parsed p = Parse(xml);
    ASSERT_TRUE(p.ok) << xml;
    EXPECT_TRUE(p.set.empty()) << xml;
    EXPECT_TRUE(p.self.path.empty());
    EXPECT_EQ(p.self.size, 0);
    EXPECT_TRUE(p.boxes.empty());
  }
}

TEST(ParseManifest, SelfOnlyAsTheFirstChild) {
  Parsed first = Parse("<files><self path=\"Launcher\" hash=\"" + H1 + "\"/>" +
                       Entry("path=\"a\" hash=\"" + H2 + "\" size=\"3\"") + "</files>");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.self.path, u"Launcher");
  EXPECT_EQ(HexOf(first.self.hash), H1);
  EXPECT_EQ(first.self.size, -1) << "an absent size on the self entry gives -1";
  ASSERT_EQ(first.set.size(), 1u);
  EXPECT_EQ(first.Entries()[0]->path, u"a");

  // Second: an ordinary entry carrying everything written on it.
  Parsed second = Parse("<files>" + Entry("path=\"a\" hash=\"" + H2 + "\" size=\"3\"") +
                        "<self path=\"Launcher\" hash=\"" + H1 + "\" size=\"9\" once=\"\" timestamp=\"3FF0000000000000\"/>" +
                        "</files>");
  ASSERT_TRUE(second.ok);
  EXPECT_TRUE(second.self.path.empty());
  ASSERT_EQ(second.set.size(), 2u);
  // A self element that is not first goes into the set like any other, so its size, once and
  // timestamp are read. 3FF0000000000000 has exponent field 0x3FF, equal to the bias, and a zero
  // fraction, hence 1.0.
  const File* launcher = second.set.find(u"Launcher");
  ASSERT_NE(launcher, nullptr);
  EXPECT_EQ(launcher->size, 9);
  EXPECT_TRUE(launcher->once);
  EXPECT_FALSE(launcher->critical);
  EXPECT_EQ(launcher->timestamp, 1.0);

  // The name is compared exactly.
  Parsed upper = Parse("<files><Self path=\"L\" hash=\"" + H1 + "\" size=\"1\"/></files>");
  ASSERT_TRUE(upper.ok);
  // "Self" is first here but does not match "self", so it becomes an ordinary entry and the self
  // record stays empty.
  EXPECT_TRUE(upper.self.path.empty());
  EXPECT_EQ(upper.set.size(), 1u);
}

// The timestamp "zz" would refuse an ordinary entry, so acceptance here shows that it is not even
// looked at on the self entry. The size needs 37 bits, which a 32-bit integer would lose.
TEST(ParseManifest, SelfSizeIsReadAndOtherAttributesAreNot) {
  Parsed p = Parse("<files><self path=\"L\" hash=\"" + H1 + "\" size=\"123456789012\" once=\"1\" " +
                   "timestamp=\"zz\"/></files>");
  ASSERT_TRUE(p.ok) << p.error.value_or("");
  EXPECT_EQ(p.self.size, 123456789012);
  EXPECT_FALSE(p.self.once);
  EXPECT_EQ(p.self.timestamp, 0.0);
}

// The element's name decides critical and must match in case; any other name is a plain entry. The
// once flag depends on the attribute being there, so once="" and once="0" both set it.
TEST(ParseManifest, CriticalByExactNameAndOnceByPresence) {
  Parsed p = Parse("<files>" + Entry("path=\"c\" hash=\"" + H1 + "\" size=\"1\"", "critical") +
                   Entry("path=\"C2\" hash=\"" + H1 + "\" size=\"1\"", "Critical") +
                   Entry("path=\"c3\" hash=\"" + H1 + "\" size=\"1\"", "CRITICAL") +
                   Entry("path=\"o1\" hash=\"" + H1 + "\" size=\"1\" once=\"\"") +
                   Entry("path=\"o2\" hash=\"" + H1 + "\" size=\"1\" once=\"0\"") +
                   Entry("path=\"plain\" hash=\"" + H1 + "\"", "anything") + "</files>");
  ASSERT_TRUE(p.ok);
  struct Expect {
    const char16_t* path;
    bool critical, once;
    int64_t size;
  };
  // The "plain" entry has no size and reads as 0, unlike the self entry, where an absent size
  // gives -1.
  for (const Expect& e : {Expect{u"c", true, false, 1}, Expect{u"C2", false, false, 1}, Expect{u"c3", false, false, 1},
                          Expect{u"o1", false, true, 1}, Expect{u"o2", false, true, 1},
                          Expect{u"plain", false, false, 0}}) {
    // Lookup ignores letter case, so the paths in this document must differ by more than case: "c"
    // and "C" would be one entry, "c" and "C2" are two.
    const File* f = p.set.find(e.path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->critical, e.critical) << Utf16ToUtf8(e.path);
    EXPECT_EQ(f->once, e.once) << Utf16ToUtf8(e.path);
    EXPECT_EQ(f->size, e.size) << Utf16ToUtf8(e.path);
  }
}

// The forbidden element may be the root, a child or deeply nested, and one valid entry before it
// does not save the document.
TEST(ParseManifest, AnyNodeNamedTimestampRefusesTheDocument) {
  const std::string entry = Entry("path=\"a\" hash=\"" + H1 + "\" size=\"1\" timestamp=\"0\"");
  for (const std::string& xml : std::vector<std::string>{
           "<timestamp/>",
           "<files>" + entry + "<timestamp>1</timestamp></files>",
           "<files><file path=\"a\" hash=\"" + H1 + "\"><timestamp/></file></files>",
           "<files><a><b><c><timestamp/></c></b></a></files>",
       }) {
    Parsed p = Parse(xml);
    EXPECT_FALSE(p.ok) << xml;
    // The refusal comes as a box and not as an exception. In the last document <a> has no hash,
    // which would throw if it were read as an entry, so the search for timestamp elements has to
    // win over reading entries.
    EXPECT_FALSE(p.error) << xml;
    EXPECT_EQ(p.boxes, (std::vector<RecordedBox>{
                           {u"Invalid XML (contains <timestamp />)!", u"Error in XML file!", MsgIcon::Error}}))
        << xml;
  }
  // The attribute is the normal case, and a differently cased element is not the forbidden one.
  EXPECT_TRUE(Parse("<files>" + entry + "<Timestamp path=\"b\" hash=\"" + H1 + "\"/></files>").ok);
}

TEST(ParseManifest, ParseErrorsShowThePugixmlDescription) {
  struct Case {
    std::string xml;
    const char16_t* text;
  };
  // The library's own description is shown unchanged and compared exactly, so these strings have
  // to follow any change in pugixml's wording.
  for (const Case& c : {Case{"<files><file path=\"a\" </files>", u"Error parsing start element tag"},
                        Case{"", u"No document element found"},
                        Case{"<files>", u"Start-end tags mismatch"}}) {
    Parsed p = Parse(c.xml);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.boxes, (std::vector<RecordedBox>{{c.text, u"Error in XML file!", MsgIcon::Error}})) << c.xml;
  }
}

TEST(ParseManifest, PathsEqualButForCaseAreOneEntryTheFirstWins) {
  Parsed p = Parse("<files>" + Entry("path=\"Data\\Map.PAK\" hash=\"" + H1 + "\" size=\"5\"") +
                   Entry("path=\"data\\map.pak\" hash=\"" + H2 + "\" size=\"6\"", "critical") +
                   Entry("path=\"DATA\\MAP.pak\" hash=\"" + H2 + "\" size=\"7\"") + "</files>");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.set.size(), 1u);
  // Nothing of the later duplicates is merged in: the second is critical and has another hash and
  // size, yet path, hash, size and flag all stay those of the first.
  const File& f = *p.Entries()[0];
  EXPECT_EQ(f.path, u"Data\\Map.PAK");
  EXPECT_EQ(HexOf(f.hash), H1);
  EXPECT_EQ(f.size, 5);
  EXPECT_FALSE(f.critical);
}

// Names that some locale sorts together but that are different files.
struct KeyCase {
  const char* what;
  std::u16string a, b;
  bool one;  // one key: equal but for letter case
};
const KeyCase kKeyCases[] = {
    {"ASCII case", u"Data\\A.pak", u"data\\a.PAK", true},
    {"accented case", u"\u00C9T\u00C9.txt", u"\u00E9t\u00E9.txt", true},
    {"full folding: sharp s", u"STRASSE", u"stra\u00DFe", true},
    {"folding is not Turkish", u"FILE", u"file", true},
    {"full-width and ASCII", u"\uFF21.txt", u"A.txt", false},
    {"Hiragana and Katakana", u"\u304B.txt", u"\u30AB.txt", false},
    {"aa and \u00E5", u"baad", u"b\u00E5d", false},
    {"composed and decomposed", u"\u00E9t\u00E9", u"e\u0301te\u0301", false},
    {"soft hyphen", u"ab.txt", u"a\u00ADb.txt", false},
    {"dotted capital I", u"\u0130.txt", u"i.txt", false},
};
const char* const kLocales[] = {"en-US", "da-DK", "ja-JP", "tr-TR", "de-DE", "sv-SE"};

TEST(PathOrder, OnlyLetterCaseMakesTwoPathsOneKeyOnEveryLocale) {
  for (const char* locale : kLocales) {
    const PathOrder order(Collation::ForLocale(locale));
    for (const KeyCase& c : kKeyCases) {
      // Two names are one key when neither is less than the other. Both being less would
      // contradict itself, and is checked apart because the first expectation would accept it for
      // pairs that must differ.
      const bool ab = order.Less(c.a, c.b), ba = order.Less(c.b, c.a);
      EXPECT_EQ(!ab && !ba, c.one) << c.what << " under " << locale;
      EXPECT_FALSE(ab && ba) << c.what << " under " << locale;
    }
  }
}

// std::set needs a strict weak order: names that are one key must sort alike
// against every other name, whatever the locale merges at its own level.
TEST(PathOrder, IsAStrictWeakOrderOnEveryLocale) {
  // With the ten pairs added this makes 27 names, so the loops below test 27 * 27 * 27 = 19683
  // triples per locale. A new pair in kKeyCases enlarges that by the cube.
  std::vector<std::u16string> names{u"", u"a", u"B", u"z", u"aal", u"zebra", u"\u00E5l"};
  for (const KeyCase& c : kKeyCases) {
    names.push_back(c.a);
    names.push_back(c.b);
  }
  for (const char* locale : kLocales) {
    const PathOrder order(Collation::ForLocale(locale));
    // Equivalence as std::set sees it, derived from Less alone.
    const auto same = [&](const std::u16string& x, const std::u16string& y) {
      return !order.Less(x, y) && !order.Less(y, x);
    };
    for (const auto& x : names) {
      // Irreflexive: a name less than itself would never be found again in the set.
      EXPECT_FALSE(order.Less(x, x)) << locale;
      for (const auto& y : names)
        for (const auto& z : names) {
          // Transitive: without this a lookup in the tree could turn down the wrong branch and
          // miss an entry, or let a duplicate in.
          if (order.Less(x, y) && order.Less(y, z)) {
            EXPECT_TRUE(order.Less(x, z)) << locale;
          }
          // Equivalence must be transitive too. An order that merged x with y and y with z but
          // kept x and z apart would make the set's content depend on the order of insertion.
          if (same(x, y) && same(y, z)) {
            EXPECT_TRUE(same(x, z)) << locale;
          }
        }
    }
  }
}

TEST(PathOrder, FollowsTheLocaleWithCaseIgnored) {
  struct Case {
    const char* locale;
    std::vector<std::u16string> sorted;
  };
  const Case cases[] = {
      // "aa" is a letter after "z" to a Danish reader; "ä" comes after "z" to a Swede.
      {"da-DK", {u"Abe", u"b", u"Zebra", u"Aal"}},
      {"en-US", {u"Aal", u"Abe", u"b", u"Zebra"}},
      {"sv-SE", {u"a", u"B", u"z", u"\u00C4ra"}},
      {"de-DE", {u"a", u"\u00C4ra", u"B", u"z"}},
      // Case ignored: both forms of a letter sort before the next letter.
      {"en-US", {u"a.txt", u"A1.txt", u"B.txt", u"b1.txt"}},
  };
  for (const Case& c : cases) {
    // Starts from the reverse of the expected order, so a comparison that finds no differences
    // cannot pass by leaving the names where they were.
    std::vector<std::u16string> v(c.sorted.rbegin(), c.sorted.rend());
    const PathOrder order(Collation::ForLocale(c.locale));
    std::sort(v.begin(), v.end(), [&](const auto& x, const auto& y) { return order.Less(x, y); });
    EXPECT_EQ(v, c.sorted) << c.locale;
  }
}

TEST(ParseManifest, NamesALocaleSortsTogetherStayTwoEntries) {
  std::string xml = "<files>";
  size_t expected = 0;
  for (const KeyCase& c : kKeyCases) {
    for (const std::u16string& path : {c.a, c.b})
      xml += Entry("path=\"" + Utf16ToUtf8(path) + "\" hash=\"" + H1 + "\" size=\"1\"");
    // Four pairs give one entry and six give two, so 16 in all. The sum holds only while no path
    // of one pair is the same key as a path of another, which a new KeyCase must respect.
    expected += c.one ? 1 : 2;
  }
  Parsed p = Parse(xml + "</files>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.set.size(), expected);
  for (const KeyCase& c : kKeyCases) {
    ASSERT_NE(p.set.find(c.a), nullptr) << c.what;
    EXPECT_EQ(p.set.find(c.a)->path, c.a) << c.what;  // the first of a key wins
    // Looking up the second spelling of a one-key pair must lead to the entry stored under the
    // first: find compares by key, not by exact text.
    EXPECT_EQ(p.set.find(c.b)->path, c.one ? c.a : c.b) << c.what;
  }
}

TEST(ParseManifest, SetOrderIsLinguisticNotByteOrder) {
  // Byte order would put "é" after "z" and "B" before "a".
  std::string xml = "<files>";
  for (const char* path : {"z.txt", "\xC3\xA9t\xC3\xA9.txt", "f.txt", "B.txt", "a.txt", "e.txt"})
    xml += Entry("path=\"" + std::string(path) + "\" hash=\"" + H1 + "\" size=\"1\"");
  Parsed p = Parse(xml + "</files>");
  ASSERT_TRUE(p.ok);
  std::vector<std::u16string> order;
  for (const File& f : p.set) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"a.txt", u"B.txt", u"e.txt", u"\u00E9t\u00E9.txt", u"f.txt",
                                                u"z.txt"}));
}

TEST(ParseManifest, TimestampIsTheHexBitPatternOfADouble) {
  struct Case {
    const char* value;
    std::optional<uint64_t> bits;  // nullopt: refused
  };
  // The digits are read as an unsigned 64-bit pattern, with upper and lower case mixed freely and
  // leading zeros ignored. FFFFFFFFFFFFFFFF fills the 64 bits and is accepted; 10000000000000000
  // is 2^64, one bit too many, and is refused. Signs, spaces and prefixes are refused, not
  // skipped.
  const Case cases[] = {
      {"41D0000000000000", 0x41D0000000000000ull},
      {"41d0000000000000", 0x41D0000000000000ull},
      {"41d0A00000000000", 0x41D0A00000000000ull},
      {"1", 1},
      {"0000000000000000003FF0000000000000", 0x3FF0000000000000ull},  // leading zeros are not bits
      {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
      {"0x3FF0000000000000", std::nullopt},  // the reader adds its own prefix
      {"0X3FF0000000000000", std::nullopt},
      {"$3FF0", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12G", std::nullopt},
      {"10000000000000000", std::nullopt},  // 65 bits
  };
  for (const Case& c : cases) {
    Parsed p = Parse("<files>" + Entry("path=\"a\" hash=\"" + H1 + "\" size=\"1\" timestamp=\"" + c.value + "\"") +
                     "</files>");
    if (c.bits) {
      ASSERT_TRUE(p.ok) << c.value << ": " << p.error.value_or("");
      // Compares bits because the all-ones pattern is a NaN, which is unequal even to itself as a
      // double.
      const uint64_t got = std::bit_cast<uint64_t>(p.Entries()[0]->timestamp);
      EXPECT_EQ(got, *c.bits) << c.value;
    } else {
      ASSERT_TRUE(p.error) << c.value;
      // The message shows the text with the reader's "0x" in front, so a value that already had
      // the prefix appears as '0x0x3FF0000000000000'.
      EXPECT_NE(p.error->find("'0x" + std::string(c.value) + "' is not a valid integer value"), std::string::npos)
          << *p.error;
      EXPECT_NE(p.error->find("\"a\""), std::string::npos) << "names the entry: " << *p.error;
    }
  }
  // A missing timestamp reads as zero bits, whereas an empty one is refused in the table above.
  Parsed absent = Parse("<files>" + Entry("path=\"a\" hash=\"" + H1 + "\" size=\"1\"") + "</files>");
  ASSERT_TRUE(absent.ok);
  EXPECT_EQ(std::bit_cast<uint64_t>(absent.Entries()[0]->timestamp), 0u);
}

TEST(ParseManifest, HashRulesDifferBetweenFileAndSelfEntries) {
  const std::string longHash = H1 + "ab";
  Parsed file = Parse("<files>" + Entry("path=\"a\" hash=\"" + longHash + "\" size=\"1\"") + "</files>");
  ASSERT_TRUE(file.ok);
  // The entry is accepted on its first 32 characters and the trailing "ab" is dropped; the same 34
  // characters on a self entry are refused below.
  EXPECT_EQ(HexOf(file.Entries()[0]->hash), H1);

  Parsed self = Parse("<files><self path=\"L\" hash=\"" + longHash + "\"/></files>");
  // Compares an optional with a string, so it also fails when no error was raised.
  EXPECT_EQ(self.error, "Invalid hash: " + longHash);

  Parsed upper = Parse("<files><self path=\"L\" hash=\"900150983CD24FB0D6963F7D28E17F72\"/>" +
                       Entry("path=\"a\" hash=\"D41D8CD98F00B204E9800998ECF8427E\" size=\"1\"") + "</files>");
  ASSERT_TRUE(upper.ok);
  EXPECT_EQ(HexOf(upper.self.hash), H1);
  EXPECT_EQ(HexOf(upper.Entries()[0]->hash), H2);

  // Missing hashes: on an entry, and on the text placed directly in the root.
  EXPECT_EQ(Parse("<files>" + Entry("path=\"a\" size=\"1\"") + "</files>").error, "Invalid hash: ");
  // Text in the root counts as a child without attributes. It has neither hash nor path, and the
  // hash error is what appears, so the hash is decoded before the path is judged; with a hash
  // present, a missing path gives a box instead.
  EXPECT_EQ(Parse("<files>stray text</files>").error, "Invalid hash: ");
  EXPECT_EQ(Parse("<files><self path=\"L\"/></files>").error, "Invalid hash: ");
}

TEST(ParseManifest, UnsafePathsRefuseTheWholeDocumentNamingThePath) {
  struct Case {
    std::string xml;
    // Looked for inside the box's text, as the user would see it: the control character &#1;
    // appears written out as \x01, and a missing path as a pair of quotes.
    const char16_t* named;
  };
  // A valid entry placed before or after the bad one, to show that its position does not matter
  // and that one bad path refuses the document.
  const std::string ok = Entry("path=\"fine\" hash=\"" + H1 + "\" size=\"1\"");
  const Case cases[] = {
      {"<files>" + ok + Entry("path=\"..\\..\\etc\\passwd\" hash=\"" + H1 + "\" size=\"1\"") + "</files>",
       u"..\\..\\etc\\passwd"},
      {"<files>" + Entry("path=\"/etc/passwd\" hash=\"" + H1 + "\" size=\"1\"") + ok + "</files>", u"/etc/passwd"},
      {"<files>" + Entry("path=\"C:\\x\" hash=\"" + H1 + "\" size=\"1\"") + "</files>", u"C:\\x"},
      {"<files>" + Entry("path=\"a&#1;b\" hash=\"" + H1 + "\" size=\"1\"") + "</files>", u"a\\x01b"},
      {"<files>" + Entry("hash=\"" + H1 + "\" size=\"1\"") + "</files>", u"\"\""},
      {"<files><self path=\"../Launcher\" hash=\"" + H1 + "\"/>" + ok + "</files>", u"../Launcher"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.xml);
    EXPECT_FALSE(p.ok) << c.xml;
    // One box per refused document; the index below relies on it.
    ASSERT_EQ(p.boxes.size(), 1u) << c.xml;
    EXPECT_EQ(p.boxes[0].caption, u"Error in XML file!");
    EXPECT_EQ(p.boxes[0].icon, MsgIcon::Error);
    EXPECT_NE(p.boxes[0].text.find(c.named), std::u16string::npos) << Utf16ToUtf8(p.boxes[0].text);
  }
  // A self entry without a path means "no self-update" and touches nothing.
  Parsed noSelfPath = Parse("<files><self hash=\"" + H1 + "\"/>" + ok + "</files>");
  EXPECT_TRUE(noSelfPath.ok);
  EXPECT_TRUE(noSelfPath.self.path.empty());
}

TEST(ParseManifest, TooLongPathIsCutWithAWarningAndReadingGoesOn) {
  const std::string longName(9000, 'n');
  RecordingWindowThread ui;
  const std::string xml = "<files>" + Entry("path=\"" + longName + "\" hash=\"" + H1 + "\" size=\"1\"") + "</files>";
  ManifestSet set;
  File self;
  ASSERT_TRUE(ParseManifest({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()}, set, self, ui));
  ASSERT_EQ(set.size(), 1u);
  // The 9000 letters are cut to the 8191-unit limit of FromUtf8. This is a warning and not a
  // refusal, so ParseManifest still returns true and the entry is stored under the shortened path.
  EXPECT_EQ(set.begin()->path.size(), 8191u);
  const auto boxes = ui.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Warning");
}

// The same document saved with a UTF-8 BOM and CR LF, as UTF-16 LE and as
// UTF-16 BE with CR line ends; each declares an encoding the reader ignores.
TEST(ParseManifest, ByteOrderMarksSelectTheDecoding) {
  for (const char* name : {"manifest-utf8-bom-crlf.xml", "manifest-utf16le-bom.xml", "manifest-utf16be-bom.xml"}) {
    const std::string bytes = ReadWhole(std::string(TEST_DATA_DIR) + "/update/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    Parsed p = Parse(bytes);
    ASSERT_TRUE(p.ok) << name << " " << p.error.value_or("");
    // One set of expected values serves the three files, so the records must come out the same
    // whatever the byte order, mark or line ends.
    EXPECT_EQ(p.self.path, u"Launcher") << name;
    EXPECT_EQ(p.self.size, 77) << name;
    ASSERT_EQ(p.set.size(), 2u) << name;
    EXPECT_EQ(p.Entries()[0]->path, u"bin\\game") << name;
    EXPECT_TRUE(p.Entries()[0]->critical) << name;
    // The accented letters would come out wrong if the bytes were decoded by anything but the byte
    // order mark.
    EXPECT_EQ(p.Entries()[1]->path, u"Donn\u00E9es\\carte \u00E9t\u00E9.pak") << name;
    EXPECT_EQ(p.Entries()[1]->timestamp, 1073741824.0) << name;
  }
}

}  // namespace

namespace {

TEST(ParseManifest, PathBytesAreReadAsUtf8WithBadSequencesReplaced) {
  struct Case {
    std::string pathBytes;
    std::u16string path;
  };
  // An invalid sequence costs one U+FFFD for each byte here: two for C0 AF, three for ED A0 80.
  // The lone E9 at the end of "caf" announces a longer character, yet must not swallow the closing
  // quote after it.
  for (const Case& c : {Case{"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"}, Case{"\xF0\x9F\x8E\xAE.pak", u"\U0001F3AE.pak"},
                        Case{"caf\xE9", u"caf\uFFFD"},              // a Latin-1 byte
                        Case{"a\xC0\xAF" "b", u"a\uFFFD\uFFFDb"},     // an overlong "/"
                        Case{"x\xED\xA0\x80y", u"x\uFFFD\uFFFD\uFFFDy"}}) {  // an encoded surrogate
    // The line breaks stand between elements, where they must not become entries: unlike stray
    // text, white space there raises no hash error.
    for (const char* breaks : {"\n", "\r\n", "\r"}) {
      const std::string xml = std::string("<files>") + breaks + Entry("path=\"" + c.pathBytes + "\" hash=\"" + H1 + "\"") +
                              breaks + "</files>";
      Parsed p = Parse(xml);
      ASSERT_TRUE(p.ok) << c.pathBytes;
      ASSERT_EQ(p.set.size(), 1u);
      EXPECT_EQ(p.set.begin()->path, c.path) << c.pathBytes;
    }
  }
}

TEST(ParseManifest, AttributesOfLaterPublishersAreReadOrRefusedNeverGuessed) {
  // 64 hex digits make 32 bytes of 0xaa; checking index 31 below shows that decoding reached the
  // last one.
  const std::string sha(64, 'a');
  Parsed p = Parse("<files>" + Entry("path=\"a\" hash=\"" + H1 + "\" unpacked=\"4096\" exec=\"1\" sha256=\"" + sha + "\"") +
                   Entry("path=\"b\" hash=\"" + H1 + "\" future=\"x\"") + "</files>");
  ASSERT_TRUE(p.ok);
  const auto e = p.Entries();
  EXPECT_EQ(e[0]->unpacked, 4096);
  EXPECT_TRUE(e[0]->executable);
  EXPECT_TRUE(e[0]->hasSha256);
  EXPECT_EQ(e[0]->sha256[31], 0xaa);
  // -1 stands for an absent unpacked size, and a written "-1" is refused below, so the two cannot
  // be confused. The unknown attribute "future" on this entry is ignored.
  EXPECT_EQ(e[1]->unpacked, -1);
  EXPECT_FALSE(e[1]->executable);
  EXPECT_FALSE(e[1]->hasSha256);
  // Known attributes with a malformed value raise an error for the whole document instead of
  // falling back to the absent value. Hex, a sign and a trailing space are not accepted in
  // unpacked, nor a sha256 of the wrong length.
  for (const char* bad : {"unpacked=\"\"", "unpacked=\"-1\"", "unpacked=\"12 \"", "unpacked=\"0x10\"",
                          "sha256=\"abc\"", "sha256=\"zz\""}) {
    const Parsed q = Parse("<files>" + Entry("path=\"a\" hash=\"" + H1 + "\" " + bad) + "</files>");
    EXPECT_TRUE(q.error.has_value()) << bad;
  }
}

}  // namespace

namespace {

// Where names are read for Windows, each name that system cannot keep apart
// is left out with a box naming it, and the entries around it (in the set's
// order) are still read; elsewhere every one of them is an ordinary entry.
TEST(ParseManifest, WindowsNamesAreLeftOutOneByOneWhereTheyCannotBeKept) {
  struct Case {
    std::string path;  // as in files.xml
    std::string why;   // part of the box's text
  };
  const std::vector<Case> bad{{"nul.txt", "device"},      {"COM1.dat", "device"},
                              {"sub\\aux", "device"},    {"y.txt.", "dot or a space"},
                              {"trail ", "dot or a space"}, {"VERY~VR4.DAT", "short (8.3) name"}};
  std::string xml = "<files>" + Entry("path=\"a.txt\" hash=\"" + H1 + "\" size=\"1\" timestamp=\"1\"");
  // Each bad entry gets its own timestamp, bit patterns 2 to 7, while the good ones have 1, so the
  // values in skipped identify which entries were left out.
  for (size_t i = 0; i < bad.size(); ++i)
    xml += Entry("path=\"" + bad[i].path + "\" hash=\"" + H1 + "\" size=\"1\" timestamp=\"" + std::to_string(i + 2) + "\"");
  // "y.txt" comes after the refused "y.txt." and has to be kept: leaving out one name must not
  // affect its neighbour.
  xml += Entry("path=\"y.txt\" hash=\"" + H2 + "\" size=\"1\" timestamp=\"1\"") +
         Entry("path=\"zz.txt\" hash=\"" + H2 + "\" size=\"1\" timestamp=\"1\"") + "</files>";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());

  RecordingWindowThread ui;
  ManifestSet set;
  File self;
  std::vector<double> skipped;
  // With the last argument true the bad names are left out and their timestamps are added to
  // skipped, but the document as a whole is still accepted.
  ASSERT_TRUE(ParseManifest(bytes, set, self, ui, &skipped, true));
  std::vector<std::u16string> kept;
  for (const File& f : set) kept.push_back(f.path);
  EXPECT_EQ(kept, (std::vector<std::u16string>{u"a.txt", u"y.txt", u"zz.txt"}));
  ASSERT_EQ(ui.Boxes().size(), bad.size());
  ASSERT_EQ(skipped.size(), bad.size());
  // Boxes and skipped run parallel to bad, in document order: "nul.txt" is reported before
  // "COM1.dat", although the set would sort it later.
  for (size_t i = 0; i < bad.size(); ++i) {
    const std::string text = Utf16ToUtf8(ui.Boxes()[i].text);
    EXPECT_TRUE(text.starts_with("\"" + bad[i].path + "\" is not installed")) << text;
    EXPECT_NE(text.find(bad[i].why), std::string::npos) << text;
    // Such small bit patterns are tiny but nonzero doubles, so comparing with == is exact and
    // tells them apart.
    EXPECT_EQ(skipped[i], std::bit_cast<double>(uint64_t{i + 2}));
  }

  RecordingWindowThread elsewhere;
  // The same bytes with the flag off: the 6 names and the 3 good ones give 9 entries and no box.
  // Passing null for skipped is allowed.
  ASSERT_TRUE(ParseManifest(bytes, set, self, elsewhere, nullptr, false));
  EXPECT_EQ(set.size(), bad.size() + 3);
  EXPECT_TRUE(elsewhere.Boxes().empty());
}

}  // namespace
