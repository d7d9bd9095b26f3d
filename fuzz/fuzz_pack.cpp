// The skin image pack. Random bytes rarely pass the SHA-1 test, so half of
// the inputs are taken as plain content and sealed with their own digest
// first: that reaches the table walk and the offset checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Error.h"
#include "resources/PngPack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> stored(data + 1, data + size);
  if (data[0] & 1) {
    const auto digest = Sha1(stored);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] ^= digest[i % 20];
    stored.insert(stored.end(), digest.begin(), digest.end());
  }
  TPngPack pack;
  if (!pack.LoadFromBytes(stored)) return 0;
  for (const TEntry& e : pack.Index()) {
    const auto image = pack.GetImage(e.Number);
    const size_t length = PngStreamLength(image);
    if (length > image.size()) __builtin_trap();
  }
  try {
    (void)pack.GetImage(0x7FFFFFFF);
  } catch (const LauncherError&) {
  }
  return 0;
}
