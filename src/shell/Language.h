#pragma once
// The status line across a language switch. An entry with a variable part is
// shown followed by a file path ("Downloading " + path); the second
// language's entries hold "%s" where the path goes instead.
#include <string>

#include "update/StatusTexts.h"  // ComposeStatus

// The variable part of a status line that was composed from entry, by either
// form (a worker may also have appended the path to a "%s" entry). A caption
// that does not match the entry gives the whole caption: the path is kept
// rather than lost.
std::u16string StatusVariablePart(const std::u16string& entry, const std::u16string& caption);

#include <cstdint>
#include <optional>
#include <vector>

// What ApplyLanguage puts on the labels for one language block.
struct LanguageTexts {
  // lblStatus's caption and the labels' font face; nothing when the status
  // line's tag is 0 (then neither the caption nor the fonts change).
  std::optional<std::u16string> statusCaption;
  std::optional<std::u16string> fontFace;
  std::u16string fileProgress, totalProgress;  // entries 11 and 12
};

// The labels' texts for a block: the status line shows entry tag (tag > 0)
// or entry -tag followed by the variable part (tag < 0), the font face is
// the part of entry 0 after its "|". Throws LauncherError("List index out of
// bounds (i)") for an entry the block does not have.
LanguageTexts LanguageTextsFor(const std::vector<std::u16string>& texts, int statusTag,
                               const std::u16string& variablePart);

// The skin pack's images of a button's faces for a language.
struct ButtonFaces {
  int32_t disabled, normal, hover;  // the normal one is the pressed one as well
};
inline ButtonFaces FullCheckFaces(int languageBase) { return {languageBase + 50, languageBase + 51, languageBase + 52}; }
inline ButtonFaces StartFaces(int languageBase) { return {languageBase + 53, languageBase + 54, languageBase + 55}; }

// A language button's click: nothing when the language is the one on show;
// otherwise the variable part to carry over (the status line's file path
// when its tag is negative, else empty).
std::optional<std::u16string> LanguageSwitch(int language, int languageBase, const std::vector<std::u16string>& texts,
                                             int statusTag, const std::u16string& statusCaption);
