/*
 * Looks up language texts in the bundle by consecutive identifiers and parses the text file that
 * defines such texts. Lookups have no stored count: the first missing or empty entry ends them, so
 * a gap hides whatever follows it. The parser throws at the first bad line, so a partial table is
 * never returned.
 */
#include "resources/StringTable.h"

#include <charconv>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"

std::vector<std::u16string> LoadLanguageBlock(const ResourceBundle& bundle, int base) {
  std::vector<std::u16string> block;
  // The counter is 64 bits wide so that stepping past INT32_MAX ends the loop instead of
  // overflowing.
  for (int64_t id = base; id <= INT32_MAX; ++id) {
    auto text = bundle.String(static_cast<int32_t>(id));
    if (!text || text->empty()) break;
    block.push_back(std::move(*text));
  }
  return block;
}

std::u16string FontResourceName(std::u16string_view entry0) {
  const size_t bar = entry0.find(u'|');
  return bar == std::u16string_view::npos ? std::u16string() : std::u16string(entry0.substr(0, bar));
}

std::u16string FontFace(std::u16string_view entry0) {
  const size_t bar = entry0.find(u'|');
  return std::u16string(bar == std::u16string_view::npos ? entry0 : entry0.substr(bar + 1));
}

std::vector<std::u16string> FontResourceNames(const ResourceBundle& bundle) {
  std::vector<std::u16string> names;
  for (int64_t id = 0; id <= INT32_MAX; id += 100) {
    const auto entry0 = bundle.String(static_cast<int32_t>(id));
    if (!entry0 || entry0->empty()) break;
    // An entry without a bar adds an empty name, so position k in the result still belongs to
    // block 100 * k.
    names.push_back(FontResourceName(*entry0));
  }
  return names;
}

namespace {

[[noreturn]] void Malformed(const std::string& file, size_t line, const std::string& why) {
  throw LauncherError(file + ":" + std::to_string(line) + ": " + why);
}

// Escapes are consumed in pairs from left to right, so two backslashes followed by n give a
// backslash and an n, not a line feed.
std::string Unescape(std::string_view text, const std::string& file, size_t line) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) Malformed(file, line, "a backslash ends the line");
    switch (text[++i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: Malformed(file, line, std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

}  // namespace

std::map<int32_t, std::u16string> ParseStringTable(std::string_view text, const std::string& fileName) {
  std::map<int32_t, std::u16string> table;
  size_t lineNo = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so messages give the line's real
    // position in the file.
    ++lineNo;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    // Only the first tab separates; later ones stay in the text.
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) Malformed(fileName, lineNo, "expected \"id<TAB>text\"");
    const std::string_view idText = line.substr(0, tab);
    int32_t id = 0;
    const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    // from_chars stops at the first character it cannot use: "12x" yields 12 without an error, and
    // only the comparison of end rejects it. Negative identifiers pass.
    if (ec != std::errc() || end != idText.data() + idText.size() || idText.empty())
      Malformed(fileName, lineNo, "\"" + std::string(idText) + "\" is not a 32-bit identifier");
    const std::string utf8 = Unescape(line.substr(tab + 1), fileName, lineNo);
    // Valid text survives the trip to UTF-16 and back unchanged, so a difference reveals malformed
    // bytes.
    if (Utf16ToUtf8(Utf8ToUtf16(utf8)) != utf8) Malformed(fileName, lineNo, "the text is not valid UTF-8");
    if (!table.emplace(id, Utf8ToUtf16(utf8)).second)
      Malformed(fileName, lineNo, "identifier " + std::to_string(id) + " appears twice");
  }
  return table;
}
