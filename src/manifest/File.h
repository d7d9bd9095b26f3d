#pragma once
// One manifest entry, the strict hash decoders and the bounded text
// conversions of the manifest reader and the request builders.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IWindowThread;

struct File {
  bool critical = false;
  bool once = false;
  std::u16string path;             // relative to the client folder, "\" separators
  std::array<uint8_t, 16> hash{};  // MD5 of the stored (decompressed) file
  int64_t size = 0;                // download size; 0 = nothing to fetch / end marker
  double timestamp = 0.0;          // only compared
  // Attributes that later manifests add and older launchers ignore.
  int64_t unpacked = -1;           // "unpacked": the decompressed size; -1 when not given
  bool executable = false;         // "exec": the file is committed with execute permission
  bool hasSha256 = false;          // "sha256" given: the content must also match it
  std::array<uint8_t, 32> sha256{};

  File() = default;  // the missing self entry and the work list's end marker
  // Decodes hashText leniently (first 32 characters; more are ignored);
  // throws LauncherError("Invalid hash: " + text) on a fault.
  File(bool critical, bool once, std::u16string path, std::string_view hashText, int64_t size,
       uint64_t timestampBits);
};

using WorkList = std::vector<File>;

// Strict decoder of the self entry's hash: exactly 32 hexadecimal digits,
// either case; throws LauncherError("Invalid hash: " + text) otherwise.
void ParseHash(File& file, std::string_view hashText);

// UTF-8 -> UTF-16, at most 8191 units; longer values show the "Too long"
// warning through ui (may be null in tools) and are cut, never inside a
// surrogate pair.
std::u16string FromUtf8(std::string_view utf8, IWindowThread* ui);
// UTF-16 -> UTF-8, at most 4095 bytes; same warning, cut at a character boundary.
std::string ToUtf8(std::u16string_view text, IWindowThread* ui);
