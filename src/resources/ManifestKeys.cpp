/*
 * Converts between a list of public keys and the flat bytes stored in the bundle, 32 bytes per key
 * with no header. Loading from the bundle goes through the same parser as raw bytes, so both meet
 * the same length checks. The encoder refuses an empty or oversized list as the parser does, and
 * also a repeated key, which the parser lets through.
 */
#include "resources/ManifestKeys.h"

#include <algorithm>

#include "platform/Digest.h"
#include "platform/Error.h"
#include "resources/Bundle.h"

std::vector<ManifestKey> ParseManifestKeys(std::span<const uint8_t> data, const std::string& source) {
  auto bad = [&](const std::string& why) { return LauncherError("Invalid manifest keys in " + source + ": " + why); };
  // The key count comes from the length alone: 64 bytes give two keys, 65 are refused.
  if (data.empty() || data.size() % 32 != 0)
    throw bad(std::to_string(data.size()) + " bytes, not a whole number of 32-byte keys");
  if (data.size() / 32 > kMaxManifestKeys)
    throw bad(std::to_string(data.size() / 32) + " keys, more than " + std::to_string(kMaxManifestKeys));
  std::vector<ManifestKey> keys(data.size() / 32);
  for (size_t k = 0; k < keys.size(); ++k) std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(32 * k), 32, keys[k].begin());
  return keys;
}

std::vector<ManifestKey> LoadManifestKeys(const ResourceBundle& bundle) {
  const std::vector<uint8_t>* data = bundle.Find(kManifestKeysResource);
  // Only an absent resource means no keys; one that is present with zero bytes goes on to the
  // parser and throws.
  if (data == nullptr) return {};
  return ParseManifestKeys(*data, "the " + std::string(kManifestKeysResource) + " resource of " +
                                      (bundle.Path().empty() ? std::string("the bundle") : bundle.Path().string()));
}

std::vector<uint8_t> EncodeManifestKeys(const std::vector<ManifestKey>& keys) {
  if (keys.empty()) throw LauncherError("No manifest key to store");
  if (keys.size() > kMaxManifestKeys)
    throw LauncherError(std::to_string(keys.size()) + " manifest keys, more than the launcher reads (" +
                        std::to_string(kMaxManifestKeys) + ")");
  std::vector<uint8_t> out;
  for (size_t k = 0; k < keys.size(); ++k) {
    // The search covers just the keys before k, so a key never matches itself, and reaching
    // position k means no duplicate.
    if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(k), keys[k]) != keys.begin() + static_cast<std::ptrdiff_t>(k))
      throw LauncherError("The manifest key " + KeyFingerprint(keys[k]) + " is given twice");
    out.insert(out.end(), keys[k].begin(), keys[k].end());
  }
  return out;
}

std::string KeyFingerprint(const ManifestKey& key) {
  Sha256Digest d;
  Sha256Value v{};
  if (!d.Init() || !d.Update(key.data(), key.size()) || !d.Final(v))
    throw AssertionFailure("ManifestKeys", "SHA-256 of a key");
  return LowerHex(v);
}
