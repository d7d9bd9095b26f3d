// The Windows side of the name order: CompareStringEx in a locale with
// letter case ignored. Identity stays Unicode's full case folding (from the
// same table as ICU's rule), never the system's notion of "equal".
#include <windows.h>

#include "platform/CaseFold.h"
#include "platform/Collation.h"
#include "platform/Error.h"
#include "platform/WinHandle.h"

std::u16string FoldCase(std::u16string_view text) { return FoldCaseByTable(text); }

namespace {

class WinCollation : public Collation {
 public:
  explicit WinCollation(std::wstring locale) : locale_(std::move(locale)) {}

  int Compare(std::u16string_view a, std::u16string_view b) const override {
    // An empty text may come with no buffer, which the call refuses.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const int r = ::CompareStringEx(locale_.c_str(), LINGUISTIC_IGNORECASE | SORT_STRINGSORT,
                                    reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                    reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), nullptr,
                                    nullptr, 0);
    // It fails only on bad arguments; code unit order keeps the result an
    // order all the same.
    if (r == 0) return a.compare(b);
    return r - CSTR_EQUAL;
  }

 private:
  std::wstring locale_;
};

}  // namespace

std::unique_ptr<Collation> Collation::ForUser() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0)
    throw LauncherError("Cannot open the collation of the user's locale: error " + std::to_string(::GetLastError()));
  return std::make_unique<WinCollation>(name);
}

std::unique_ptr<Collation> Collation::ForLocale(const std::string& tag) {
  std::wstring name = WideFromUtf8(tag);
  if (name.empty() || !::IsValidLocaleName(name.c_str()))
    throw LauncherError("Cannot open the collation of the locale \"" + tag + "\": the system does not know it");
  return std::make_unique<WinCollation>(std::move(name));
}
