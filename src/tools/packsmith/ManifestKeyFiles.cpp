/*
 * Turns public-key files into the resource holding a launcher's manifest keys, stores the optional
 * binding of update lists to a deployment name and a minimum version, and prints both back. Adding
 * throws LauncherError on bad input, while showing catches it and returns false, so that the rest
 * of a listing can go on. A binding is stored only when the caller says that keys are given too.
 */
#include "tools/packsmith/ManifestKeyFiles.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "platform/Error.h"
#include "platform/Signature.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "resources/ManifestKeys.h"
#include "tools/packsmith/FileIo.h"
#include "tools/packsmith/Pem.h"

namespace {

// Compared with the file's size before reading, so a huge file named by mistake is refused without
// being loaded; exactly 65536 bytes still passes.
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
    // PemBlocks returns at least one block, the whole text if need be, so a file without a key
    // reaches the parser and fails there instead of silently adding nothing.
    for (size_t b = 0; b < blocks.size(); ++b) {
      const std::string where = blocks.size() == 1 ? file : file + ", key " + std::to_string(b + 1);
      std::string why;
      const auto key = Ed25519PublicKeyFromPem(std::span(reinterpret_cast<const uint8_t*>(blocks[b].data()), blocks[b].size()), &why);
      if (!key) throw LauncherError("make: " + where + " is not an Ed25519 public key: " + why);
      keys.push_back(*key);
      sources.push_back(where);
    }
  }
  // Stored only after every file has parsed: a bad one throws before the bundle is touched.
  bundle.Put(kManifestKeysResource, EncodeManifestKeys(keys));
  for (size_t k = 0; k < keys.size(); ++k)
    std::printf("manifest key %s (%s)\n", KeyFingerprint(keys[k]).c_str(), sources[k].c_str());
}

void AddListBinding(ResourceBundle& bundle, const std::optional<std::string>& name,
                    const std::optional<std::string>& minimum, bool keyed) {
  if (!name && !minimum) return;
  if (!keyed)
    throw LauncherError(std::string("make: ") + (name ? "--deployment-name" : "--min-list-version") +
                        " binds signed update lists; give --manifest-key too");
  if (name && !IsDeploymentName(*name))
    throw LauncherError("make: --deployment-name takes 1 to " + std::to_string(kMaxDeploymentNameBytes) +
                        " letters, digits, \".\", \"-\" or \"_\", not \"" + *name + "\"");
  uint64_t version = 0;
  if (minimum) {
    const auto [end, err] = std::from_chars(minimum->data(), minimum->data() + minimum->size(), version);
    // from_chars stops at the first non-digit, so the end check refuses "12a". The limit of 19
    // digits keeps every accepted value within uint64_t: 9999999999999999999 fits, while 20 digits
    // could overflow. Leading zeros are allowed, so "007" is 7.
    if (err != std::errc() || end != minimum->data() + minimum->size() || minimum->empty() || minimum->size() > 19 ||
        (*minimum)[0] == '+' || (*minimum)[0] == '-')
      throw LauncherError("make: --min-list-version takes a list version (1 to 19 digits), not \"" + *minimum + "\"");
  }
  // Either half may be absent and is then stored as an empty name or as version 0.
  bundle.Put(kListBindingResource, EncodeListBinding(name.value_or(""), version));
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
    // Without a binding resource, the defaults of d are what gets printed.
    DeploymentSettings d;
    if (const std::vector<uint8_t>* binding = bundle.Find(kListBindingResource))
      ParseListBinding(*binding, "the " + std::string(kListBindingResource) + " resource", d);
    std::printf("deployment name: %s\n", d.deploymentName.empty() ? "none (a signed list of any deployment)"
                                                                   : d.deploymentName.c_str());
    std::printf("minimum list version: %llu\n", static_cast<unsigned long long>(d.minListVersion));
    return true;
  } catch (const LauncherError& e) {
    std::printf("manifest keys: DAMAGED: %s\n", e.what());
    return false;
  }
}
