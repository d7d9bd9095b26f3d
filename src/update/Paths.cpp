#include "update/Paths.h"

#include <cstdio>

#include "platform/Utf.h"

namespace {

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSeparator(char16_t c) { return c == u'\\'; }

bool SafeName(std::u16string_view name) { return !name.empty() && name != u"." && name != u".."; }

}  // namespace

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
