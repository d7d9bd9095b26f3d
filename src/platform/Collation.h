#pragma once
// How the player's system orders names, and when two names are one.
//
// Two sides implement this header: ICU (Collation.cpp) and, on Windows, the
// system's own comparison. Whatever the side, the identity of names is the
// same everywhere: two names are one exactly when their full Unicode case
// folds are equal code unit for code unit. The locale decides only the order.
#include <memory>
#include <string>
#include <string_view>

// The full, default Unicode case fold of text (no locale tailoring: "I"
// folds to "i" also for a Turkish user; "ß" folds to "ss"). No
// normalisation: a precomposed letter and its decomposed form stay apart.
std::u16string FoldCase(std::u16string_view text);

// The linguistic order of one locale with letter case ignored; letters,
// accents and everything else still count as the locale counts them.
// Compare is const and may be called from several threads at once.
class Collation {
 public:
  virtual ~Collation() = default;
  // Negative, 0 or positive. 0 means "sorts together", not "the same
  // name": many distinct names compare 0 (see CompareNames).
  virtual int Compare(std::u16string_view a, std::u16string_view b) const = 0;

  // The user's default locale. Throws LauncherError when it cannot be opened.
  static std::unique_ptr<Collation> ForUser();
  // A locale by BCP 47 tag ("da-DK", "en-US"). Throws LauncherError when
  // it cannot be opened.
  static std::unique_ptr<Collation> ForLocale(const std::string& tag);
};

// Whether two names are one: equal case folds.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
  return a == b || FoldCase(a) == FoldCase(b);
}

// A total order of names whose ties are exactly SameName: the collation's
// order of the case folds, ties broken by the folds' code units. Folding
// first makes the collation's verdict a function of the fold alone, so names
// that are one always sort alike against every other name.
inline int CompareNames(const Collation& collation, std::u16string_view a, std::u16string_view b) {
  if (a == b) return 0;
  const std::u16string fa = FoldCase(a), fb = FoldCase(b);
  if (const int r = collation.Compare(fa, fb); r != 0) return r;
  return fa.compare(fb);
}
