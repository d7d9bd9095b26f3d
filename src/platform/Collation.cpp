// The ICU side of the name order: a collator of the locale at secondary
// strength, and ICU's default case folding.
#include "platform/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ustring.h>

#include <cstring>

#include "platform/Error.h"

std::u16string FoldCase(std::u16string_view text) {
  if (text.empty()) return {};
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                    U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) throw LauncherError(std::string("Cannot fold the letter case of a name: ") + u_errorName(status));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  throw LauncherError("Cannot fold the letter case of a name: its fold keeps growing");
}

namespace {

class IcuCollation : public Collation {
 public:
  explicit IcuCollation(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator_)
      throw LauncherError(std::string("Cannot open the collation of the locale \"") + locale.getName() +
                          "\": " + u_errorName(status));
    // Secondary strength: letters and accents count, letter case does not.
    collator_->setStrength(icu::Collator::SECONDARY);
  }

  int Compare(std::u16string_view a, std::u16string_view b) const override {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        collator_->compare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                           reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()), status);
    // compare fails only on bad arguments; code unit order keeps the
    // result an order all the same.
    if (U_FAILURE(status)) return a.compare(b);
    return static_cast<int>(r);
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

std::unique_ptr<Collation> Collation::ForUser() {
  // The C/POSIX locale maps to ICU's en_US_POSIX, whose order is by code
  // point with letter case at the first level; such a user gets the root
  // collation, which orders names linguistically and lets case be ignored.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getRoot();
  return std::make_unique<IcuCollation>(locale);
}

std::unique_ptr<Collation> Collation::ForLocale(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus())
    throw LauncherError("Cannot open the collation of the locale \"" + tag + "\": " + u_errorName(status));
  return std::make_unique<IcuCollation>(locale);
}
