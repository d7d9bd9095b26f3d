// The settings record (stored, scrambled bytes) and the string-table text
// file packsmith reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Error.h"
#include "resources/Settings.h"
#include "resources/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> stored(data, size);
  try {
    (void)Settings::FromStored(stored, 0.0, "fuzz");
  } catch (const LauncherError&) {
  }
  try {
    (void)ParseStringTable(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  } catch (const LauncherError&) {
  }
  return 0;
}
