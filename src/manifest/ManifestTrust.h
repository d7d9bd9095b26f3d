#pragma once
// Whether a launcher that carries manifest keys may use the manifest it has
// fetched. The operator's publish tool signs the exact bytes of "files.xml"
// and puts the signature beside it (SignatureFile.h); it also writes on the
// manifest's root element a version that grows with every publish and an
// expiry time, and a SHA-256 on every entry. The launcher decides before it
// parses the manifest, and keeps the highest version it has accepted in a
// small file of its own beside "data.dat" (VersionFile.h), so that an older
// manifest cannot be replayed to it. A launcher without keys does none of
// this.
//
// Root attributes: version="<decimal, 1 to 19 digits>",
// expires="<YYYY-MM-DDTHH:MM:SSZ>" (UTC); optionally deployment="<name>"
// (publish --deployment-name: the list is for the launchers packsmith gave
// that name) and next-keys="<64 hex digits> ..." (publish --next-key: raw
// Ed25519 public keys, separated by one space, that a launcher accepting
// this signed list trusts from then on, so that it learns a rotation before
// the old key is dropped). Entries: sha256="<64 hex digits>".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ManifestKeys.h"

// "version": 1 to 19 decimal digits, nothing else.
std::optional<uint64_t> ParseManifestVersion(std::string_view text);

// The root element's version and expiry as publish wrote them; a value that
// is absent or malformed is nullopt. The document is parsed for this only
// after its signature has been verified.
struct ManifestStamp {
  std::optional<uint64_t> version;
  std::optional<int64_t> expires;
  bool readable = false;  // the document parsed
  std::string parseError;
  // The path of the first entry (self included) without a "sha256"
  // attribute, when there is one.
  std::optional<std::string> entryWithoutSha256;
  std::optional<std::string> deployment;  // the root's deployment name
  bool hasNextKeys = false;               // a next-keys attribute is there
  std::optional<std::vector<ManifestKey>> nextKeys;  // nullopt: malformed
};
ManifestStamp ReadManifestStamp(std::span<const uint8_t> manifest);

struct TrustInput {
  std::span<const uint8_t> manifest;
  const std::vector<uint8_t>* signature = nullptr;  // nullptr: the server has none
  std::span<const ManifestKey> keys;
  int64_t now = 0;             // seconds since 1970-01-01 UTC
  uint64_t storedVersion = 0;  // highest accepted so far; 0: none
  uint64_t minimumVersion = 0; // the lowest the launcher accepts at all (packsmith)
  std::string deploymentName;  // the launcher's; empty: a list for any deployment
  std::string manifestUrl;     // for the messages
  std::string signatureUrl;
};

struct TrustVerdict {
  bool accepted = false;
  std::u16string message;  // why it was refused: what failed and the address
  uint64_t version = 0;    // the accepted manifest's version (0 without keys)
  // The accepted list's next keys, when it carries any: trusted from now on.
  std::optional<std::vector<ManifestKey>> nextKeys;
};

// Without keys every manifest is accepted, unchecked. With keys, in this
// order: a signature file is there and well-formed; it has a line by a
// carried key; a line by a carried key verifies over the exact manifest
// bytes; the document then carries a version and an expiry; it names the
// launcher's deployment (when the launcher has a name); the version is not
// lower than storedVersion nor than minimumVersion; the expiry lies after
// now; every entry and the self entry carry a sha256; next keys, when there,
// are well-formed (at most kMaxManifestKeys).
TrustVerdict CheckManifestTrust(const TrustInput& in);

// "a b c" <-> keys: 64 lower-case hexadecimal digits each, one space
// between, at most kMaxManifestKeys; nullopt for anything else.
std::optional<std::vector<ManifestKey>> ParseKeyList(std::string_view text);
std::string FormatKeyList(const std::vector<ManifestKey>& keys);
