#pragma once
// The status line across a language switch. An entry with a variable part is
// shown followed by a file path ("Downloading " + path); the second
// language's entries hold "%s" where the path goes instead.
#include <string>

// The status line for an entry and its variable part: the entry with its
// first "%s" replaced by the part, or the entry followed by it.
std::u16string ComposeStatus(const std::u16string& entry, const std::u16string& variablePart);

// The variable part of a status line that was composed from entry, by either
// form (a worker may also have appended the path to a "%s" entry). A caption
// that does not match the entry gives the whole caption: the path is kept
// rather than lost.
std::u16string StatusVariablePart(const std::u16string& entry, const std::u16string& caption);
