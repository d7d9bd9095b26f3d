/*
 * Carries a displayed status over to another language. LanguageSwitch extracts the variable part
 * from the current caption, so it needs the texts that caption was built from; LanguageTextsFor
 * then builds the captions from the texts it is given. The sign of the status tag selects the
 * case: positive is a fixed entry, negative an entry combined with a variable part, 0 no status.
 */
#include "shell/Language.h"

namespace {
bool StartsWith(const std::u16string& s, const std::u16string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::u16string& s, const std::u16string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::u16string StatusVariablePart(const std::u16string& entry, const std::u16string& caption) {
  // An entry without a placeholder counts as a plain prefix: "Loading " and "Loading a.txt" give
  // "a.txt".
  if (!entry.empty() && StartsWith(caption, entry)) return caption.substr(entry.size());
  const size_t pos = entry.find(u"%s");
  if (pos != std::u16string::npos) {
    const std::u16string prefix = entry.substr(0, pos), suffix = entry.substr(pos + 2);
    // The length test keeps prefix and suffix from overlapping: for "ab%sba" the caption "aba"
    // matches both ends, but 3 is less than 4, and the length computed below would wrap.
    if (caption.size() >= prefix.size() + suffix.size() && StartsWith(caption, prefix) && EndsWith(caption, suffix))
      return caption.substr(prefix.size(), caption.size() - prefix.size() - suffix.size());
  }
  return caption;
}

#include "platform/Error.h"
#include "resources/StringTable.h"

namespace {
const std::u16string& Entry(const std::vector<std::u16string>& texts, int i) {
  if (i < 0 || static_cast<size_t>(i) >= texts.size())
    throw LauncherError("List index out of bounds (" + std::to_string(i) + ")");
  return texts[static_cast<size_t>(i)];
}
}  // namespace

LanguageTexts LanguageTextsFor(const std::vector<std::u16string>& texts, int statusTag,
                               const std::u16string& variablePart) {
  LanguageTexts out;
  const std::u16string face = FontFace(Entry(texts, 0));
  // With tag 0 the caption and the face keep their defaults, while the two progress texts are
  // still filled.
  if (statusTag != 0) {
    out.statusCaption = statusTag > 0 ? Entry(texts, statusTag) : ComposeStatus(Entry(texts, -statusTag), variablePart);
    out.fontFace = face;
  }
  out.fileProgress = Entry(texts, 11);
  out.totalProgress = Entry(texts, 12);
  return out;
}

std::optional<std::u16string> LanguageSwitch(int language, int languageBase, const std::vector<std::u16string>& texts,
                                             int statusTag, const std::u16string& statusCaption) {
  if (language == languageBase) return std::nullopt;
  // An empty text means the language changes with nothing to carry over, unlike nullopt, which
  // means no change.
  if (statusTag >= 0) return std::u16string();
  return StatusVariablePart(Entry(texts, -statusTag), statusCaption);
}
