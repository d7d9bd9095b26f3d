// The resource bundle read from the end of an executable, and what the
// launcher reads out of it: language blocks, font names, deployment JSON.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Error.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "resources/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  try {
    (void)ExecutableLength(file, "fuzz");
    const ResourceBundle bundle = ResourceBundle::FromImage(file, "fuzz");
    (void)LoadLanguageBlock(bundle, 0);
    (void)FontResourceNames(bundle);
    (void)LoadDeployment(bundle);
  } catch (const LauncherError&) {
  }
  return 0;
}
