#include "manifest/Manifest.h"

#include <bit>
#include <optional>
#include <cstring>
#include <pugixml.hpp>

#include "manifest/ManifestFormat.h"
#include "platform/Collation.h"
#include "platform/Error.h"
#include "platform/FrontEnd.h"
#include "platform/Utf.h"
#include "manifest/Paths.h"

PathOrder::PathOrder() : collation_(Collation::ForUser()) {}

PathOrder::PathOrder(std::shared_ptr<const Collation> collation) : collation_(std::move(collation)) {}

bool PathOrder::Less(std::u16string_view a, std::u16string_view b) const {
  if (a.empty() || b.empty()) return a.empty() && !b.empty();
  return CompareNames(*collation_, a, b) < 0;
}

const File* ManifestSet::find(std::u16string_view path) const {
  File key;
  key.path = std::u16string(path);
  auto it = set_.find(key);
  return it == set_.end() ? nullptr : &*it;
}

namespace {

constexpr char16_t kXmlCaption[] = u"Error in XML file!";

// The document as one UTF-8 text whose lines each end in LF. A byte-order
// mark selects UTF-8 or UTF-16 (either order); without one the bytes are
// the locale's character set, UTF-8. Invalid sequences become U+FFFD.
// True when every byte sequence is well-formed UTF-8 (what the decoder takes
// unchanged): no stray continuation, overlong form, surrogate or value
// beyond U+10FFFF.
bool ValidUtf8(std::span<const uint8_t> s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t min = 0, cp = 0;
    if ((c & 0xE0) == 0xC0) n = 1, min = 0x80, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, min = 0x800, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, min = 0x10000, cp = c & 0x07;
    else return false;
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The common case, a UTF-8 document: its lines are normalised in one copy,
// as the long way through UTF-16 would give them.
std::optional<std::string> NormaliseUtf8(std::span<const uint8_t> data) {
  if (data.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
    return std::nullopt;
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) data = data.subspan(3);
  if (!ValidUtf8(data)) return std::nullopt;
  std::string lines;
  lines.reserve(data.size() + 1);
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      lines += '\n';
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      lines += static_cast<char>(data[i]);
    }
  }
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  return lines;
}

std::string NormaliseText(std::span<const uint8_t> data) {
  if (auto fast = NormaliseUtf8(data)) return std::move(*fast);
  std::u16string text;
  auto utf16 = [&](bool bigEndian) {
    text.reserve(data.size() / 2);
    for (size_t i = 2; i + 1 < data.size(); i += 2)
      text += bigEndian ? static_cast<char16_t>(data[i] << 8 | data[i + 1])
                        : static_cast<char16_t>(data[i + 1] << 8 | data[i]);
  };
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    text = Utf8ToUtf16({reinterpret_cast<const char*>(data.data()) + 3, data.size() - 3});
  else if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE)
    utf16(false);
  else if (data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF)
    utf16(true);
  else
    text = Utf8ToUtf16({reinterpret_cast<const char*>(data.data()), data.size()});

  // Line breaks of every style (CR LF, CR, LF) become LF, and the last line
  // gets one too, as a list of lines joined back together would.
  std::u16string lines;
  lines.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      lines += u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      lines += text[i];
    }
  }
  if (!lines.empty() && lines.back() != u'\n') lines += u'\n';
  return Utf16ToUtf8(lines);
}

bool HasTimestampNode(const pugi::xml_document& doc) {
  // Iterative: a hostile document may nest deeper than the stack allows.
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (std::strcmp(n.name(), files_xml::kTimestampElement) == 0) return true;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value is read as the text "0x" + value: hexadecimal digits only, at
// most 64 bits. An empty value, a second prefix, a sign or a space is refused.
uint64_t TimestampBits(const char* value, const std::u16string& path) {
  const std::string_view v(value);
  auto fail = [&]() -> uint64_t {
    throw LauncherError("'0x" + std::string(v) + "' is not a valid integer value (timestamp of \"" +
                        Utf16ToUtf8(PrintablePath(path)) + "\" in files.xml)");
  };
  if (v.empty()) return fail();
  uint64_t bits = 0;
  for (char c : v) {
    const int d = HexDigit(c);
    if (d < 0 || bits > (UINT64_MAX >> 4)) return fail();
    bits = bits << 4 | static_cast<uint64_t>(d);
  }
  return bits;
}

// "unpacked": a decimal count of bytes, nothing else. A value that does not
// say exactly one size must not be taken for a limit.
int64_t UnpackedSize(const pugi::xml_node& node, const std::u16string& path) {
  const pugi::xml_attribute a = node.attribute(files_xml::kUnpacked);
  if (!a) return -1;
  const std::string_view v(a.value());
  int64_t n = 0;
  bool ok = !v.empty() && v.size() <= 18;
  for (char c : v) ok = ok && c >= '0' && c <= '9';
  if (ok)
    for (char c : v) n = n * 10 + (c - '0');
  if (!ok)
    throw LauncherError("'" + std::string(v) + "' is not a valid size (unpacked of \"" + Utf16ToUtf8(PrintablePath(path)) +
                        "\" in files.xml)");
  return n;
}

// "sha256": exactly 64 hexadecimal digits, either case.
void ReadSha256(const pugi::xml_node& node, File& entry) {
  const pugi::xml_attribute a = node.attribute(files_xml::kSha256);
  if (!a) return;
  const std::string_view v(a.value());
  if (v.size() != 64) throw LauncherError("Invalid hash: " + std::string(v));
  for (size_t k = 0; k < 32; ++k) {
    const int hi = HexDigit(v[2 * k]), lo = HexDigit(v[2 * k + 1]);
    if (hi < 0 || lo < 0) throw LauncherError("Invalid hash: " + std::string(v));
    entry.sha256[k] = static_cast<uint8_t>(hi << 4 | lo);
  }
  entry.hasSha256 = true;
}

void ReadAdditions(const pugi::xml_node& node, File& entry) {
  entry.unpacked = UnpackedSize(node, entry.path);
  entry.executable = static_cast<bool>(node.attribute(files_xml::kExec)) && std::strcmp(node.attribute(files_xml::kExec).value(), "0") != 0;
  ReadSha256(node, entry);
}

// The tree costs a fixed amount per node and per attribute, whatever their
// text: a list of empty elements would take many times its own size. Counted
// before the tree is built: each "<" opens at most one element and ends at
// most one text node, each "=" gives at most one attribute.
constexpr uint64_t kNodeBytes = 64, kAttributeBytes = 40;
// What a list may cost in tree per byte of its text, plus a fixed allowance
// for small lists. A real entry (path, hash, size, timestamp, sha256,
// unpacked) needs about 2; empty elements would need 32.
constexpr uint64_t kTreeBytesPerListByte = 4, kTreeAllowance = uint64_t{16} << 20;

std::optional<std::u16string> TooDenseForItsSize(std::string_view text) {
  uint64_t opens = 0, attributes = 0;
  for (char c : text) {
    opens += c == '<';
    attributes += c == '=';
  }
  const uint64_t tree = 2 * opens * kNodeBytes + attributes * kAttributeBytes;
  if (tree <= kTreeBytesPerListByte * text.size() + kTreeAllowance) return std::nullopt;
  return U16("The update list holds too much markup for its size (" + std::to_string(opens) + " \"<\" and " +
             std::to_string(attributes) + " \"=\" in " + std::to_string(text.size()) +
             " bytes); it is not read.");
}

void Refuse(IWindowThread& ui, const std::u16string& text) { ui.MessageBox(text, kXmlCaption, MsgIcon::Error); }

std::u16string UnsafePathText(const std::u16string& path) {
  return u"Unsafe path in files.xml (it would leave the client folder): \"" + PrintablePath(path) + u"\"";
}

std::u16string WindowsNameText(const std::u16string& path, const std::string& why) {
  return u"\"" + PrintablePath(path) + u"\" is not installed: in files.xml, " + U16(why) + u".";
}

}  // namespace

bool ParseManifest(std::span<const uint8_t> data, ManifestSet& set, File& self, IWindowThread& ui,
                   std::vector<double>* skippedTimestamps, bool windowsNames) {
  auto windowsProblem = [&](const std::u16string& path) {
    return windowsNames ? WindowsNameProblem(path) : std::string();
  };
  // Parsed in place: the normalised text is the only copy besides the tree.
  std::string text = NormaliseText(data);
  if (const auto dense = TooDenseForItsSize(text)) {
    Refuse(ui, *dense);
    return false;
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    Refuse(ui, U16(parsed.description()));
    return false;
  }
  if (HasTimestampNode(doc)) {
    Refuse(ui, u"Invalid XML (contains <timestamp />)!");
    return false;
  }

  pugi::xml_node cursor = doc.document_element().first_child();
  self = File();
  if (std::strcmp(cursor.name(), files_xml::kSelf) == 0) {
    self.path = FromUtf8(cursor.attribute(files_xml::kPath).value(), &ui);
    ParseHash(self, cursor.attribute(files_xml::kHash).value());
    self.size = cursor.attribute(files_xml::kSize).as_llong(-1);
    ReadAdditions(cursor, self);
    // An empty self path means no self-update; any other must be safe.
    if (!self.path.empty() && !IsSafeManifestPath(self.path)) {
      Refuse(ui, UnsafePathText(self.path));
      return false;
    }
    if (const std::string why = self.path.empty() ? std::string() : windowsProblem(self.path); !why.empty()) {
      Refuse(ui, WindowsNameText(self.path, why));
      return false;
    }
    cursor = cursor.next_sibling();
  }

  set.clear();
  for (; cursor; cursor = cursor.next_sibling()) {
    const bool critical = std::strcmp(cursor.name(), files_xml::kCritical) == 0;
    const bool once = static_cast<bool>(cursor.attribute(files_xml::kOnce));
    std::u16string path = FromUtf8(cursor.attribute(files_xml::kPath).value(), &ui);
    const char* hashText = cursor.attribute(files_xml::kHash).value();
    const int64_t size = cursor.attribute(files_xml::kSize).as_llong(0);
    const pugi::xml_attribute ts = cursor.attribute(files_xml::kTimestamp);
    const uint64_t bits = ts ? TimestampBits(ts.value(), path) : std::bit_cast<uint64_t>(0.0);
    File entry(critical, once, std::move(path), hashText, size, bits);
    ReadAdditions(cursor, entry);
    if (!IsSafeManifestPath(entry.path)) {
      Refuse(ui, UnsafePathText(entry.path));
      return false;
    }
    if (const std::string why = windowsProblem(entry.path); !why.empty()) {
      // One such name must not keep the rest of the list from the player.
      Refuse(ui, WindowsNameText(entry.path, why));
      if (skippedTimestamps) skippedTimestamps->push_back(entry.timestamp);
      continue;
    }
    set.insert(std::move(entry));
  }
  return true;
}
