#pragma once
// Conversions between the UTF-16 texts of the engine and the UTF-8 used by the
// file system, the terminal and the request builders. Invalid input is
// replaced (U+FFFD), never refused: both sides of the wire are outside input.
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// A UTF-16 text for a literal or an ASCII/UTF-8 message.
inline std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }
