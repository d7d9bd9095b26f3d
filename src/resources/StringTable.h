#pragma once
// The string table: language blocks of the launcher's texts, and the text
// file packsmith reads them from.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class ResourceBundle;

// Entries base, base + 1, ... up to, not including, the first empty or
// missing one.
std::vector<std::u16string> LoadLanguageBlock(const ResourceBundle& bundle, int base);

// Entry 0 of a block is "<font resource name>|<font face>".
// The resource name: the part before the first "|", empty when there is none.
std::u16string FontResourceName(std::u16string_view entry0);
// The face: the part after the first "|", the whole entry when there is none.
std::u16string FontFace(std::u16string_view entry0);

// The resource names of the fonts to register: entry 0 of the blocks 0, 100,
// 200, ... up to the first empty or missing one, each cut before its "|".
std::vector<std::u16string> FontResourceNames(const ResourceBundle& bundle);

// Parses the string-table text file: one "id<TAB>text" line each (UTF-8),
// "\n" for a line feed, "\t" for a tab, "\\" for a backslash; empty lines
// and lines starting with "#" are skipped; a trailing "\r" is dropped.
// Throws LauncherError naming the file and line for a malformed line, an
// identifier outside int32, a repeated identifier or invalid UTF-8.
std::map<int32_t, std::u16string> ParseStringTable(std::string_view text, const std::string& fileName);
