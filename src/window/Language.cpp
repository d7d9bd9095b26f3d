/*
 * Joins a status entry with its variable part and recovers that part from the finished caption.
 */
#include "window/Language.h"

namespace {
bool StartsWith(const std::u16string& s, const std::u16string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::u16string& s, const std::u16string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::u16string ComposeStatus(const std::u16string& entry, const std::u16string& variablePart) {
  const size_t pos = entry.find(u"%s");
  if (pos == std::u16string::npos) return entry + variablePart;
  return entry.substr(0, pos) + variablePart + entry.substr(pos + 2);
}

std::u16string StatusVariablePart(const std::u16string& entry, const std::u16string& caption) {
  // Tested first for appended paths: "Get %s" with "Get %sa.pak" gives "a.pak", where the split
  // below would give "%sa.pak".
  if (!entry.empty() && StartsWith(caption, entry)) return caption.substr(entry.size());
  const size_t pos = entry.find(u"%s");
  if (pos != std::u16string::npos) {
    const std::u16string prefix = entry.substr(0, pos), suffix = entry.substr(pos + 2);
    // The length test stops prefix and suffix from overlapping, which would wrap the subtraction.
    // "Loading %s now" with "Loading a.pak now" leaves 17 - 8 - 4 = 5 characters, "a.pak".
    if (caption.size() >= prefix.size() + suffix.size() && StartsWith(caption, prefix) && EndsWith(caption, suffix))
      return caption.substr(prefix.size(), caption.size() - prefix.size() - suffix.size());
  }
  return caption;
}
