// The two hash decoders on arbitrary text: they agree wherever both accept,
// and the strict one accepts only 32-character texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Error.h"
#include "manifest/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool lenient = false, strict = false;
  File a, b;
  try {
    a = File(false, false, u"x", text, 1, 0);
    lenient = true;
  } catch (const LauncherError&) {
  }
  try {
    ParseHash(b, text);
    strict = true;
  } catch (const LauncherError&) {
  }
  if (strict && (text.size() != 32 || !lenient || a.hash != b.hash)) __builtin_trap();
  if (text.size() == 32 && lenient != strict) __builtin_trap();
  if (lenient && text.size() >= 32) {
    // Only the first 32 characters count.
    File c(false, false, u"x", text.substr(0, 32), 1, 0);
    if (c.hash != a.hash) __builtin_trap();
  }
  return 0;
}
