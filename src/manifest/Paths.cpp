#include "manifest/Paths.h"

#include <cstdio>

#include "platform/Utf.h"

namespace {

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSeparator(char16_t c) { return c == u'\\'; }

bool SafeName(std::u16string_view name) { return !name.empty() && name != u"." && name != u".."; }

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Windows takes these as devices whatever follows the first dot, and after
// dropping spaces before it.
bool IsDeviceName(std::u16string_view name) {
  std::u16string_view stem = name.substr(0, name.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  if (stem.size() != 4) return false;
  const std::u16string_view head = stem.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(head, u"COM") && !EqualsIgnoringAsciiCase(head, u"LPT")) return false;
  const char16_t n = stem[3];
  return IsAsciiDigit(n) || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
}

// "NAME~X.EXT" with at most 8 characters before the last dot and at most 3
// after it: the shape of the short names Windows (PROGRA~1, AB12C3~1) and
// wine (VERY~VR4) give files beside their long names.
bool LooksLikeShortAlias(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  const std::u16string_view base = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  const size_t ext = dot == std::u16string_view::npos ? 0 : name.size() - dot - 1;
  const size_t tilde = base.find(u'~');
  return tilde != std::u16string_view::npos && tilde + 1 < base.size() && base.size() <= 8 && ext <= 3;
}

std::string WindowsComponentProblem(std::u16string_view name) {
  if (IsDeviceName(name)) return "is the name of a Windows device";
  if (!name.empty() && (name.back() == u'.' || name.back() == u' '))
    return "ends in a dot or a space, which Windows drops";
  for (char16_t c : name)
    if (c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
      return "holds a character Windows refuses in names (< > \" | ? *)";
  if (LooksLikeShortAlias(name)) return "is shaped like a Windows short (8.3) name, which another file may carry";
  return {};
}

}  // namespace

std::string WindowsNameProblem(std::u16string_view manifestPath) {
  size_t start = 0;
  for (size_t i = 0; i <= manifestPath.size(); ++i) {
    if (i == manifestPath.size() || IsSeparator(manifestPath[i]) || manifestPath[i] == u'/') {
      const std::u16string_view name = manifestPath.substr(start, i - start);
      if (std::string why = WindowsComponentProblem(name); !why.empty())
        return "\"" + Utf16ToUtf8(name) + "\" " + why;
      start = i + 1;
    }
  }
  return {};
}

std::u16string WindowsTrimmedPath(std::u16string_view manifestPath) {
  std::u16string out;
  out.reserve(manifestPath.size());
  for (char16_t c : manifestPath) {
    if (IsSeparator(c) || c == u'/')
      while (!out.empty() && (out.back() == u'.' || out.back() == u' ')) out.pop_back();
    out += c;
  }
  while (!out.empty() && (out.back() == u'.' || out.back() == u' ')) out.pop_back();
  return out;
}

bool IsSafeManifestPath(std::u16string_view path) {
  if (path.empty()) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    // ":" would name a drive (C:x) or an alternate stream on the system the
    // manifest format comes from; it is never part of a name we publish.
    // "/" is not a separator of the format: refusing it keeps one meaning of
    // a path in the reader, the verifier, the folders made and the addresses.
    if (IsControl(c) || c == u':' || c == u'/') return false;
    if (IsHighSurrogate(c)) {
      if (i + 1 == path.size() || !IsLowSurrogate(path[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(c)) {
      return false;
    }
  }
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!SafeName(path.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

std::filesystem::path ToFsPath(std::u16string_view manifestPath) {
  std::u16string p(manifestPath);
  for (char16_t& c : p)
    if (c == u'\\') c = u'/';
  return std::filesystem::path(p);  // from UTF-16: no code page on the way
}

std::u16string PrintablePath(std::u16string_view path) {
  std::u16string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    const bool pairedHigh = IsHighSurrogate(c) && i + 1 < path.size() && IsLowSurrogate(path[i + 1]);
    if (pairedHigh) {
      out += c;
      out += path[++i];
    } else if (IsControl(c) || IsHighSurrogate(c) || IsLowSurrogate(c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, c < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
      for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
    } else {
      out += c;
    }
  }
  return out;
}
