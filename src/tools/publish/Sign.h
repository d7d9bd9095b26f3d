#pragma once
// Signing of the manifest: `--sign KEY` (repeatable) and `--expires DAYS`,
// and the `publish keygen` command. What a signed manifest carries and what
// the launcher checks is described in manifest/ManifestTrust.h.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/ManifestWriter.h"
#include "platform/Signature.h"

inline constexpr unsigned kDefaultExpiryDays = 30;
inline constexpr unsigned kMaxExpiryDays = 3650;

struct ManifestSigning {
  std::vector<Ed25519PrivateKey> keys;  // none: the manifest goes out unsigned
  // Written on every manifest, signed or not, so that it keeps growing when
  // an operator turns signing on later.
  uint64_t version = 1;
  std::optional<int64_t> expires;  // seconds since 1970 UTC; only when signing
  std::optional<std::string> deploymentName;  // root "deployment"; only when signing
  std::vector<Ed25519PublicKey> nextKeys;      // root "next-keys"; only when signing

  bool Signs() const { return !keys.empty(); }
};

// Loads the private keys (PEM files) and fixes the version (previous + 1)
// and, when signing, the expiry (now + days). Throws PublishError naming the
// key file that cannot be used, or for days outside 1..kMaxExpiryDays, or
// expiryDays without a key.
ManifestSigning PrepareSigning(const std::vector<std::filesystem::path>& keyFiles, std::optional<unsigned> expiryDays,
                               uint64_t previousVersion, int64_t now);

// --deployment-name and --next-key (public PEM files) on a signing; throws
// PublishError when given without --sign, for a name packsmith would not
// give, or naming a key file that is not an Ed25519 public key.
void BindSigning(ManifestSigning& signing, const std::optional<std::string>& deploymentName,
                 const std::vector<std::filesystem::path>& nextKeyFiles);

// The root element's version and, when signing, its expiry, deployment name
// and next keys.
ManifestStampOut RootStamp(const ManifestSigning& signing);
// An entry's SHA-256 when signing, nothing otherwise.
std::optional<std::array<uint8_t, 32>> EntrySha256(const std::array<uint8_t, 32>& sha256, const ManifestSigning& signing);

// Writes root/files.xml and, when signing, root/files.xml.sig over its exact
// bytes. Both are complete on disk (temporary files, fsync) before either is
// renamed into place, and files.xml is renamed first, the signature right
// after it: a reader can meet the new list with the old signature only in
// the moment between two renames, and is then refused, never misled.
// Unsigned, an old signature is removed so that keyed launchers report a
// missing signature rather than a wrong one.
void WriteManifestAndSignature(const std::filesystem::path& root, std::string_view manifest,
                               const ManifestSigning& signing);

// publish keygen <private.pem> <public.pem>: a new Ed25519 key pair, the
// private key readable by its owner only (0600); neither file may exist.
// Returns the exit code; prints what it did or why it failed.
int RunKeygen(const std::vector<std::string>& args);
