/*
 * Decides whether a fetched update list may be used, and converts lists of public keys between
 * text and bytes. The decision is a chain of checks that ends at the first failure with a message
 * for the player. The signature is matched and verified first; then the same bytes go through
 * ReadManifestStamp, whose fields feed the remaining checks. No state is kept between calls: the
 * stored version and the clock come in with the input, and the accepted version and next keys go
 * out in the verdict.
 */
#include "manifest/ManifestTrust.h"

#include <algorithm>
#include <pugixml.hpp>

#include "manifest/ManifestFormat.h"
#include "manifest/SignatureFile.h"
#include "platform/Digest.h"
#include "manifest/UtcTime.h"
#include "platform/Signature.h"
#include "platform/Utf.h"

namespace {

std::u16string Text(const std::string& utf8) { return Utf8ToUtf16(utf8); }

}  // namespace

std::optional<uint64_t> ParseManifestVersion(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, below the uint64_t limit of
  // 18446744073709551615, so the loop cannot overflow. Leading zeros are allowed: "007" gives 7.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Only collects values and leaves judging them to CheckManifestTrust. The caller has to look at
// readable first: after a parse error the other values keep their defaults.
ManifestStamp ReadManifestStamp(std::span<const uint8_t> manifest) {
  ManifestStamp stamp;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(manifest.data(), manifest.size());
  if (!parsed) {
    stamp.parseError = parsed.description();
    return stamp;
  }
  stamp.readable = true;
  const pugi::xml_node root = doc.document_element();
  if (const pugi::xml_attribute v = root.attribute(files_xml::kVersion)) stamp.version = ParseManifestVersion(v.value());
  if (const pugi::xml_attribute e = root.attribute(files_xml::kExpires)) stamp.expires = ParseUtcTime(e.value());
  if (const pugi::xml_attribute d = root.attribute(files_xml::kDeployment)) stamp.deployment = d.value();
  if (const pugi::xml_attribute k = root.attribute(files_xml::kNextKeys)) {
    // Set apart from the parsed keys because absent and malformed both leave nextKeys without a
    // value. An empty attribute counts as malformed, since ParseKeyList refuses empty text.
    stamp.hasNextKeys = true;
    stamp.nextKeys = ParseKeyList(k.value());
  }
  // Every child node is an entry to the manifest reader, whatever its kind.
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    // A text node between entries has no attributes, so it is caught here too. A missing path
    // reads as an empty string, which still sets the optional and so still leads to a refusal.
    if (!n.attribute(files_xml::kSha256)) {
      stamp.entryWithoutSha256 = n.attribute(files_xml::kPath).value();
      break;
    }
  }
  return stamp;
}

TrustVerdict CheckManifestTrust(const TrustInput& in) {
  TrustVerdict verdict;
  if (in.keys.empty()) {
    verdict.accepted = true;
    return verdict;
  }
  // Returns a copy of the verdict with accepted still false, because past this point only the end
  // of the function sets it.
  auto refuse = [&](const std::string& text) {
    verdict.message = Text(text);
    return verdict;
  };
  if (in.signature == nullptr)
    return refuse("The update list " + in.manifestUrl + " is not signed: there is no signature at " + in.signatureUrl +
                  ". This launcher accepts only update lists signed by its operator.");
  std::string why;
  // The null test above has to stay ahead of this dereference.
  const auto lines = ParseSignatureFile(*in.signature, &why);
  if (!lines) return refuse("The signature file " + in.signatureUrl + " cannot be read: " + why + ".");

  // Two flags keep two failures apart: no line by a carried key, and a line by a carried key whose
  // signature does not match.
  bool byCarriedKey = false, verified = false;
  std::string triedKey;
  for (const SignatureLine& line : *lines) {
    for (const ManifestKey& key : in.keys) {
      // The fingerprint only selects which key to try; verification uses the launcher's own key
      // bytes.
      if (KeyFingerprint(key) != line.fingerprint) continue;
      byCarriedKey = true;
      triedKey = line.fingerprint;
      // One valid signature is enough. A mismatch does not end the search, so with lines by an old
      // and a new key the second can still succeed.
      if (Ed25519Verify(key, in.manifest, line.signature)) verified = true;
    }
    if (verified) break;
  }
  if (!byCarriedKey) {
    std::string signers;
    // Stays empty when the file held only lines of other algorithms, which the parser skips; the
    // message then says so.
    for (const SignatureLine& line : *lines) signers += (signers.empty() ? "" : ", ") + line.fingerprint;
    return refuse("The update list " + in.manifestUrl + " is signed by a key this launcher does not carry (" +
                  (signers.empty() ? std::string("no Ed25519 signature") : "key " + signers) + ", signature at " +
                  in.signatureUrl + ").");
  }
  if (!verified)
    return refuse("The signature at " + in.signatureUrl + " does not match the update list " + in.manifestUrl +
                  " (key " + triedKey + "): the list was changed after it was signed.");

  // Parses the very span that was verified, so each field below comes from signed bytes.
  const ManifestStamp stamp = ReadManifestStamp(in.manifest);
  if (!stamp.readable) return refuse("The signed update list " + in.manifestUrl + " does not parse: " + stamp.parseError);
  // This return and the next one make the later dereferences of version and expires valid.
  if (!stamp.version)
    return refuse("The signed update list " + in.manifestUrl + " carries no valid version on its root element.");
  if (!stamp.expires)
    return refuse("The signed update list " + in.manifestUrl + " carries no valid expiry time on its root element.");
  // An absent deployment compares unequal to any name, so a named launcher refuses a list without
  // one. A launcher without a name skips the test.
  if (!in.deploymentName.empty() && stamp.deployment != in.deploymentName)
    return refuse("The update list " + in.manifestUrl + " is for " +
                  (stamp.deployment ? "deployment \"" + *stamp.deployment + "\"" : std::string("no named deployment")) +
                  "; this launcher is for deployment \"" + in.deploymentName +
                  "\" and takes only update lists published for it.");
  // An equal version passes, so the current list can be fetched again: with 7 stored, 7 is
  // accepted and 6 refused.
  if (*stamp.version < in.storedVersion)
    return refuse("The update list " + in.manifestUrl + " has version " + std::to_string(*stamp.version) +
                  ", older than version " + std::to_string(in.storedVersion) +
                  " which this game folder has already accepted: an old update list is being served again.");
  // Holds even where nothing has been accepted yet and storedVersion is 0.
  if (*stamp.version < in.minimumVersion)
    return refuse("The update list " + in.manifestUrl + " has version " + std::to_string(*stamp.version) +
                  ", older than version " + std::to_string(in.minimumVersion) +
                  ", the oldest this launcher accepts: an old update list is being served again.");
  // The expiry second itself is already too late: with expiry 1000, a clock at 999 passes and one
  // at 1000 does not.
  if (*stamp.expires <= in.now)
    return refuse("The update list " + in.manifestUrl + " expired at " + FormatUtcTime(*stamp.expires) + " (now " +
                  FormatUtcTime(in.now) + "): the operator has to publish it again.");
  if (stamp.entryWithoutSha256)
    return refuse("The signed update list " + in.manifestUrl + " gives no sha256 for \"" + *stamp.entryWithoutSha256 +
                  "\".");
  if (stamp.hasNextKeys && !stamp.nextKeys)
    return refuse("The signed update list " + in.manifestUrl + " carries malformed next keys (at most " +
                  std::to_string(kMaxManifestKeys) + " keys of 64 lower-case hexadecimal digits, one space between).");
  verdict.accepted = true;
  verdict.version = *stamp.version;
  verdict.nextKeys = stamp.nextKeys;
  return verdict;
}

std::optional<std::vector<ManifestKey>> ParseKeyList(std::string_view text) {
  std::vector<ManifestKey> keys;
  // The "<=" gives empty text, and the end of a text with a trailing space, one more round with an
  // empty piece, which the length test refuses. Two keys make 129 characters: the rounds start at
  // 0 and 65, and the next position, 130, ends the loop.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view hex = text.substr(at, end - at);
    // The digits are checked before std::stoi sees them, so it cannot throw. The count is tested
    // before the push, so a list of exactly kMaxManifestKeys passes.
    if (hex.size() != 64 || !IsLowerHex(hex) || keys.size() == kMaxManifestKeys) return std::nullopt;
    ManifestKey key{};
    // Two digits make one byte: "1f" is 1 * 16 + 15 = 31.
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    keys.push_back(key);
    at = end + 1;
  }
  return keys;
}

// The inverse of ParseKeyList except for an empty vector: that gives empty text, which
// ParseKeyList refuses.
std::string FormatKeyList(const std::vector<ManifestKey>& keys) {
  std::string out;
  for (const ManifestKey& key : keys) {
    if (!out.empty()) out += ' ';
    out += LowerHex(key);
  }
  return out;
}
