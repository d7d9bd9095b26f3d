#pragma once
// The public keys a launcher trusts to sign its manifest, carried in the
// bundle under the name kManifestKeysResource: the 32 raw bytes of each
// Ed25519 public key, one after another, 1 to kMaxManifestKeys keys. Several
// keys let an operator rotate: a launcher carrying the old and the new key
// accepts a manifest signed by either. No resource: the launcher carries no
// key and reads unsigned manifests as it always has.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ResourceBundle;

using ManifestKey = std::array<uint8_t, 32>;

inline constexpr std::string_view kManifestKeysResource = "MANIFESTKEYS";
inline constexpr size_t kMaxManifestKeys = 16;

// The keys of the bundle, in stored order; none when it has no such
// resource. A resource that is there but malformed throws LauncherError
// naming the bundle's file: a damaged launcher must not quietly stop checking.
std::vector<ManifestKey> LoadManifestKeys(const ResourceBundle& bundle);
// The same for the resource's bytes; source names them in messages.
std::vector<ManifestKey> ParseManifestKeys(std::span<const uint8_t> data, const std::string& source);
// The resource's bytes; LauncherError for no key, too many or a repeated one.
std::vector<uint8_t> EncodeManifestKeys(const std::vector<ManifestKey>& keys);

// How operators and messages name a key: the SHA-256 of its 32 raw bytes,
// 64 lower-case hexadecimal digits.
std::string KeyFingerprint(const ManifestKey& key);
