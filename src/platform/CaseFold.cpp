/*
 * Folds letter case by walking UTF-16 text one code point at a time and looking each up in a
 * sorted table by binary search. A code point found there is replaced by up to three units; one
 * without an entry is copied unchanged.
 */
#include "platform/CaseFold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct Fold {
  char32_t from;
  uint8_t size;  // UTF-16 code units in to
  char16_t to[3];
};

constexpr Fold kFolds[] = {
#include "platform/CaseFoldTable.inc"
};

// The binary search needs ascending order, so an unsorted table stops the build.
static_assert(std::is_sorted(std::begin(kFolds), std::end(kFolds),
                             [](const Fold& a, const Fold& b) { return a.from < b.from; }));

}  // namespace

std::u16string FoldCaseByTable(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i];
    size_t units = 1;
    // D801 DC00 joins to 0x10400. A surrogate without its partner goes on as a single unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    const auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), c,
                                     [](const Fold& f, char32_t v) { return f.from < v; });
    if (it != std::end(kFolds) && it->from == c)
      out.append(it->to, it->size);
    else
      out.append(text.substr(i, units));
    i += units;
  }
  return out;
}
