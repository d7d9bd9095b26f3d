#pragma once
// Full default Unicode case folding from a table (CaseFoldTable.inc, made
// from ICU by scripts/make-case-fold-table.cpp) for a side of the platform
// layer without ICU: Windows' own mappings fold one letter to one letter and
// differ from Unicode's in places, and which names are one file must not
// depend on the system. Folding is per code point, so a table is exact;
// unpaired surrogates stay as they are, as ICU leaves them.
#include <string>
#include <string_view>

std::u16string FoldCaseByTable(std::u16string_view text);
