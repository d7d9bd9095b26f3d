// Which manifest paths the engine may touch, and their file-system form.
#include <gtest/gtest.h>

#include "platform/Utf.h"
#include "update/Paths.h"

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
