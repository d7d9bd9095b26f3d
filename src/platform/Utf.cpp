/*
 * Converts both ways through ICU's UnicodeString, whose lengths are int32_t.
 */
#include "platform/Utf.h"

#include <unicode/unistr.h>

std::u16string Utf8ToUtf16(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  // The false says the text need not end in a zero; s borrows the view's memory instead of copying
  // it.
  icu::UnicodeString s(false, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
  std::string out;
  s.toUTF8String(out);
  return out;
}
