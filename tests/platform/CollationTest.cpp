// Both sides of the name rules: which names are one (full Unicode case
// folding, whatever the system), and a total order whose ties are exactly
// those names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Collation.h"

namespace {

// Checks that FoldCase applies full Unicode case folding without locale tailoring or
// normalisation, and that the two name functions built around it agree. SameName decides whether
// two names are one; CompareNames orders them through a Collation and may return zero for just
// those pairs. The last test sorts a list to show that the order between different names follows
// the language and not the code units.
TEST(FoldCase, IsUnicodesFullDefaultFolding) {
  struct Case {
    const char* what;
    std::u16string text, folded;
  };
  const Case cases[] = {
      {"ASCII", u"DESIGN/Close_Up.PNG", u"design/close_up.png"},
      {"Latin-1", u"\u00C4RGER", u"\u00E4rger"},
      {"sharp s expands", u"Gr\u00F6\u00DFe", u"gr\u00F6sse"},
      {"capital sharp s expands", u"\u1E9E", u"ss"},
      {"ligature expands", u"\uFB03x", u"ffix"},
      {"final sigma is sigma", u"\u03A3\u0399\u03C2", u"\u03C3\u03B9\u03C3"},
      {"dotted capital I keeps its dot", u"\u0130", u"i\u0307"},
      {"no Turkish tailoring", u"I", u"i"},
      {"Kelvin sign", u"\u212A", u"k"},
      {"Deseret (a pair of surrogates)", u"\U00010400", u"\U00010428"},
      {"Cherokee folds to capitals", u"\uAB70", u"\u13A0"},
      {"no normalisation", u"E\u0301", u"e\u0301"},
      {"full width stays full width", u"\uFF21", u"\uFF41"},
      {"unpaired surrogate stays", std::u16string(u"A") + char16_t(0xD800) + u"B", std::u16string(u"a") + char16_t(0xD800) + u"b"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << c.what;
}

TEST(FoldCase, SameNameAndCompareNamesTieExactlyOnEqualFolds) {
  const auto collation = Collation::ForLocale("en-US");
  struct Case {
    std::u16string a, b;
    bool one;
  };
  // Several rows are pairs a linguistic comparison may call equal, such as a composed and a
  // decomposed accent, or a soft hyphen against nothing. Their folds differ, so CompareNames must
  // still break the tie.
  const Case cases[] = {
      {u"STRASSE", u"stra\u00DFe", true},  {u"\u212A", u"K", true},          {u"\uFF21", u"A", false},
      {u"\u00E9", u"e\u0301", false},      {u"a\u00ADb", u"ab", false},        {u"\u0130", u"i", false},
      {u"file1", u"file2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameName(c.a, c.b), c.one);
    EXPECT_EQ(CompareNames(*collation, c.a, c.b) == 0, c.one);
    // Swapping the arguments must flip the sign, or std::sort would get an inconsistent order.
    EXPECT_EQ(CompareNames(*collation, c.a, c.b), -CompareNames(*collation, c.b, c.a));
  }
}

TEST(Collation, OrdersLinguisticallyWithCaseIgnored) {
  const auto collation = Collation::ForLocale("en-US");
  std::vector<std::u16string> v{u"z.txt", u"B.txt", u"\u00E9t\u00E9.txt", u"a.txt", u"e.txt", u"A1.txt"};
  std::sort(v.begin(), v.end(), [&](const auto& x, const auto& y) { return CompareNames(*collation, x, y) < 0; });
  EXPECT_EQ(v, (std::vector<std::u16string>{u"a.txt", u"A1.txt", u"B.txt", u"e.txt", u"\u00E9t\u00E9.txt", u"z.txt"}));
  EXPECT_LT(collation->Compare(u"", u"a"), 0);
  EXPECT_EQ(collation->Compare(u"", u""), 0);
  // The user's locale varies by machine, so no order is expected here.
  EXPECT_NO_THROW(Collation::ForUser());
}

}  // namespace
