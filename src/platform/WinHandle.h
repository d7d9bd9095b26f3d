#pragma once
// Windows side of the platform layer only: Win32 handles carried in a
// UniqueFd (a C run-time descriptor that owns the handle, so that closing
// the descriptor closes the handle), and the UTF-8 / UTF-16 conversions the
// wide-char calls need.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

// The handle behind the descriptor; INVALID_HANDLE_VALUE for none.
HANDLE HandleOf(const UniqueFd& fd);
// Gives the handle to a new descriptor; on failure the handle is closed and
// err is set.
UniqueFd AdoptHandle(HANDLE handle, int& err);

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
