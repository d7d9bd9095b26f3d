#pragma once
// Times as the update list and its messages spell them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 1970-01-01 UTC (years 1970-9999).
std::string FormatUtcTime(int64_t seconds);
std::optional<int64_t> ParseUtcTime(std::string_view text);
