// Which manifest paths the engine may touch, and their file-system form.
#include <gtest/gtest.h>

#include "platform/Utf.h"
#include "manifest/Paths.h"

namespace {

TEST(IsSafeManifestPath, RefusesEveryWayOutOfTheClientFolder) {
  struct Case {
    std::u16string path;
    bool safe;
  };
  const Case cases[] = {
      {u"game.exe", true},
      {u"data\\maps\\forest.pak", true},
      {u"data/maps/forest.pak", false},  // "/" is not a separator of the format
      {u"Donn\u00E9es\\carte \u00E9t\u00E9.pak", true},
      {u"...", true},  // an ordinary name here
      {u".hidden\\x..y", true},
      {u"\U0001F600.txt", true},
      {u"", false},
      {u"\\etc\\passwd", false},
      {u"/etc/passwd", false},
      {u"C:\\Windows\\x", false},
      {u"C:x", false},
      {u"a\\b:stream", false},
      {u"..", false},
      {u"..\\x", false},
      {u"a\\..\\..\\x", false},
      {u"a/../x", false},
      {u"a\\..", false},
      {u".\\x", false},
      {u"a\\.\\x", false},
      {u"a\\\\x", false},
      {u"a//x", false},
      {u"a\\", false},
      {u"a/", false},
      {std::u16string(u"a\0b", 3), false},
      {u"a\nb", false},
      {u"a\tb", false},
      {u"a\x7F", false},
      {u"a\x85", false},
      {u"a\xD800", false},
      {u"\xDC00z", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSafeManifestPath(c.path), c.safe) << Utf16ToUtf8(PrintablePath(c.path));
}

TEST(ToFsPath, TurnsBackslashesIntoSlashesAndEncodesUtf8) {
  EXPECT_EQ(ToFsPath(u"data\\maps\\f.pak").string(), "data/maps/f.pak");
  EXPECT_EQ(ToFsPath(u"Donn\u00E9es\\x").string(), "Donn\xC3\xA9" "es/x");
}

TEST(PrintablePath, EscapesWhatAMessageMustNotCarry) {
  EXPECT_EQ(PrintablePath(std::u16string(u"a\0b\n\xD800", 5)), u"a\\x00b\\x0A\\uD800");
  EXPECT_EQ(PrintablePath(u"\U0001F600 ok"), u"\U0001F600 ok");
}

}  // namespace

namespace {

TEST(WindowsNameProblem, RefusesEveryNameWindowsAliasesOrTakesForADevice) {
  struct Case {
    std::u16string path;
    const char16_t* named;  // the component the text names; nullptr: accepted
  };
  const Case cases[] = {
      {u"game.exe", nullptr},
      {u"data\\maps\\forest.pak", nullptr},
      {u"console.txt", nullptr},       // a device name only as a whole stem
      {u"auxiliary\\com10.dat", nullptr},
      {u"lpt.txt", nullptr},
      {u"nulls\\x", nullptr},
      {u"a~b.longext", nullptr},       // extension longer than a short name's
      {u"longername~1.txt", nullptr},  // base longer than a short name's
      {u"tilde~", nullptr},
      {u".hidden", nullptr},
      {u"nul.txt", u"nul.txt"},
      {u"NUL", u"NUL"},
      {u"COM1.dat", u"COM1.dat"},
      {u"sub\\aux", u"aux"},
      {u"sub/aux", u"aux"},
      {u"sub\\Aux.tar.gz", u"Aux.tar.gz"},
      {u"nul .txt", u"nul .txt"},
      {u"lpt9", u"lpt9"},
      {u"com\u00B9.x", u"com\u00B9.x"},
      {u"CONOUT$", u"CONOUT$"},
      {u"conin$.log", u"conin$.log"},
      {u"prn\\ok.txt", u"prn"},
      {u"y.txt.", u"y.txt."},
      {u"dir.\\x", u"dir."},
      {u"y.txt ", u"y.txt "},
      {u"a?b", u"a?b"},
      {u"a<b>", u"a<b>"},
      {u"pipe|d", u"pipe|d"},
      {u"q\"uote", u"q\"uote"},
      {u"VERY~VR4.DAT", u"VERY~VR4.DAT"},
      {u"data\\PROGRA~1", u"PROGRA~1"},
      {u"ab12c3~1.txt", u"ab12c3~1.txt"},
  };
  for (const Case& c : cases) {
    const std::string why = WindowsNameProblem(c.path);
    if (!c.named) {
      EXPECT_EQ(why, "") << Utf16ToUtf8(c.path);
      continue;
    }
    EXPECT_NE(why.find("\"" + Utf16ToUtf8(c.named) + "\""), std::string::npos)
        << Utf16ToUtf8(c.path) << ": " << why;
  }
}

TEST(WindowsTrimmedPath, DropsTrailingDotsAndSpacesOfEveryName) {
  EXPECT_EQ(WindowsTrimmedPath(u"y.txt."), u"y.txt");
  EXPECT_EQ(WindowsTrimmedPath(u"dir. .\\y.txt "), u"dir\\y.txt");
  EXPECT_EQ(WindowsTrimmedPath(u"a.b\\c"), u"a.b\\c");
}

}  // namespace
