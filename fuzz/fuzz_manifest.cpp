// ParseManifest on arbitrary bytes: no crash, no leak, and an accepted
// document never carries a path that leaves the client folder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Error.h"
#include "platform/FrontEnd.h"
#include "manifest/Manifest.h"
#include "manifest/Paths.h"

namespace {

// Records nothing and never blocks: message boxes return at once.
class SilentWindowThread : public IWindowThread {
 public:
  void RunAndWait(const std::function<void()>& call) override { call(); }
  void Post(std::function<void()> call) override { call(); }
  void MessageBox(const std::u16string&, const std::u16string&, MsgIcon) override { ++boxes; }
  void ShowException(const std::u16string&) override {}
  void ExitProcess(int code) override { throw ProcessExit{code}; }
  void Terminate() override {}
  int boxes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SilentWindowThread ui;
  ManifestSet set;
  File self;
  try {
    if (ParseManifest(std::span<const uint8_t>(data, size), set, self, ui)) {
      if (!self.path.empty() && !IsSafeManifestPath(self.path)) __builtin_trap();
      for (const File& f : set)
        if (!IsSafeManifestPath(f.path) || f.path.size() > 8191) __builtin_trap();
    }
  } catch (const LauncherError&) {
    // bad hash or timestamp text: the worker shows the message
  }
  return 0;
}
