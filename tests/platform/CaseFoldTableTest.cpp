// The Windows side folds names with a table made from ICU; here, beside ICU,
// the table must give ICU's fold for every code point and in running text.
#include <gtest/gtest.h>

#include <string>

#include "platform/CaseFold.h"
#include "platform/Collation.h"

namespace {

std::u16string Encode(char32_t c) {
  if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
  c -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

TEST(CaseFoldTable, GivesIcusFoldForEveryCodePoint) {
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u16string text = Encode(c);
    if (FoldCaseByTable(text) != FoldCase(text) && ++differences <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(differences, 0) << "regenerate src/platform/CaseFoldTable.inc (scripts/make-case-fold-table.cpp)";
}

TEST(CaseFoldTable, FoldsRunningTextAndLoneSurrogatesLikeIcu) {
  const std::u16string texts[] = {
      u"Gro\u00DFe \u0130STANBUL \U00010400\U00010401 \uFB03",
      std::u16string(u"x") + char16_t(0xDC00) + u"Y" + char16_t(0xD801),
      std::u16string(1, char16_t(0xD801)) + u"A",
  };
  for (const auto& t : texts) EXPECT_EQ(FoldCaseByTable(t), FoldCase(t));
}

}  // namespace
