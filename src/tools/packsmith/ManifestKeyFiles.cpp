#include "tools/packsmith/ManifestKeyFiles.h"

#include <cstdio>
#include <filesystem>

#include "platform/Error.h"
#include "platform/Signature.h"
#include "resources/Bundle.h"
#include "resources/ManifestKeys.h"
#include "tools/packsmith/FileIo.h"
#include "tools/packsmith/Pem.h"

namespace {

constexpr uintmax_t kMaxKeyFileBytes = 64 * 1024;

}  // namespace

void AddManifestKeys(ResourceBundle& bundle, const std::vector<std::string>& publicKeyFiles) {
  if (publicKeyFiles.empty()) return;
  std::vector<ManifestKey> keys;
  std::vector<std::string> sources;  // the file (and the key's place in it) of each key
  for (const std::string& file : publicKeyFiles) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw LauncherError("make: cannot read the manifest key " + file + ": " + ec.message());
    if (size > kMaxKeyFileBytes) throw LauncherError("make: " + file + " is too large to be a public key");
    const std::vector<uint8_t> bytes = ReadWholeFile(file);
    // A file may hold several keys one after another (the old and the new
    // one while rotating); every one of them is carried.
    const std::vector<std::string> blocks = PemBlocks(std::string(bytes.begin(), bytes.end()));
    for (size_t b = 0; b < blocks.size(); ++b) {
      const std::string where = blocks.size() == 1 ? file : file + ", key " + std::to_string(b + 1);
      std::string why;
      const auto key = Ed25519PublicKeyFromPem(std::span(reinterpret_cast<const uint8_t*>(blocks[b].data()), blocks[b].size()), &why);
      if (!key) throw LauncherError("make: " + where + " is not an Ed25519 public key: " + why);
      keys.push_back(*key);
      sources.push_back(where);
    }
  }
  bundle.Put(kManifestKeysResource, EncodeManifestKeys(keys));
  for (size_t k = 0; k < keys.size(); ++k)
    std::printf("manifest key %s (%s)\n", KeyFingerprint(keys[k]).c_str(), sources[k].c_str());
}

bool ShowManifestKeys(const ResourceBundle& bundle) {
  try {
    const std::vector<ManifestKey> keys = LoadManifestKeys(bundle);
    if (keys.empty()) {
      std::printf("manifest keys: none (update lists are not verified)\n");
      return true;
    }
    std::printf("manifest keys: %zu (update lists must be signed by one of them)\n", keys.size());
    for (const ManifestKey& key : keys) std::printf("  ed25519 %s\n", KeyFingerprint(key).c_str());
    return true;
  } catch (const LauncherError& e) {
    std::printf("manifest keys: DAMAGED: %s\n", e.what());
    return false;
  }
}
