#include <windows.h>

#include "platform/Utf.h"
#include "platform/WinHandle.h"

// Both conversions replace invalid input with U+FFFD (no MB_ERR_INVALID_CHARS).
std::u16string Utf8ToUtf16(std::string_view utf8) {
  const std::wstring w = WideFromUtf8(utf8);
  return std::u16string(w.begin(), w.end());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return Utf8FromWide(std::wstring_view(reinterpret_cast<const wchar_t*>(utf16.data()), utf16.size()));
}

std::string FoldCase(std::string_view utf8) {
  const std::wstring w = WideFromUtf8(utf8);
  if (w.empty()) return {};
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr, 0);
  if (n <= 0) return std::string(utf8);
  std::wstring folded(static_cast<size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()), folded.data(), n, nullptr,
                  nullptr, 0);
  // Windows maps one letter to one letter; the full folding's expansions of
  // the letters Latin names use are added by hand (the rarer ones of Greek,
  // Armenian and ligatures of other scripts stay as they are).
  std::wstring full;
  for (wchar_t c : folded) {
    switch (c) {
      case L'\u00DF': case L'\u1E9E': full += L"ss"; break;
      case L'\uFB00': full += L"ff"; break;
      case L'\uFB01': full += L"fi"; break;
      case L'\uFB02': full += L"fl"; break;
      case L'\uFB03': full += L"ffi"; break;
      case L'\uFB04': full += L"ffl"; break;
      case L'\uFB05': case L'\uFB06': full += L"st"; break;
      default: full += c;
    }
  }
  return Utf8FromWide(full);
}
