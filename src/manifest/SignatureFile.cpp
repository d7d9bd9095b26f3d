/*
 * Turns the text of a signature file into pairs of fingerprint and signature, and back. The parser
 * goes line by line and gives up at the first malformed one with a reason for the message. It
 * checks form only; CheckManifestTrust does the verifying with the pairs it returns.
 */
#include "manifest/SignatureFile.h"

#include <algorithm>

#include "platform/Base64.h"
#include "platform/Digest.h"

// The result can be an empty vector, when the file has only its first line or only lines of other
// algorithms. The caller may pass a null why.
std::optional<std::vector<SignatureLine>> ParseSignatureFile(std::span<const uint8_t> bytes, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<std::vector<SignatureLine>> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.size() > kMaxSignatureFileBytes)
    return fail(std::to_string(bytes.size()) + " bytes, more than " + std::to_string(kMaxSignatureFileBytes));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<SignatureLine> lines;
  size_t lineNumber = 0;
  size_t signatureLines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without LF ends at the end of the text, and next then stops the loop.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    // Blank lines count too, so the number in a message matches the line in the file.
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (lineNumber == 1) {
      if (line != kSignatureFormatLine)
        return fail(where + "the file does not begin with \"" + std::string(kSignatureFormatLine) + "\"");
      continue;
    }
    if (line.empty()) continue;
    // Counted before the algorithm is looked at, so skipped lines use up the limit as well.
    if (++signatureLines > kMaxSignatureLines)
      return fail("more than " + std::to_string(kMaxSignatureLines) + " signatures");
    const size_t sp1 = line.find(' ');
    if (sp1 == 0 || sp1 == std::string_view::npos) return fail(where + "expected \"<algorithm> <key> <signature>\"");
    if (line.substr(0, sp1) != "ed25519") continue;  // an algorithm of a later publisher
    const size_t sp2 = line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so a trailing space or a fourth field is an error.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return fail(where + "expected \"ed25519 <key fingerprint> <signature>\"");
    const std::string_view fingerprint = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (fingerprint.size() != 64 || !IsLowerHex(fingerprint))
      return fail(where + "the key fingerprint is not 64 lower-case hexadecimal digits");
    const auto signature = Base64Decode(line.substr(sp2 + 1));
    // The length test also guarantees that the copy below fits the signature array.
    if (!signature || signature->size() != 64) return fail(where + "the signature is not 64 bytes in base64");
    SignatureLine parsed;
    parsed.fingerprint = std::string(fingerprint);
    std::copy(signature->begin(), signature->end(), parsed.signature.begin());
    lines.push_back(std::move(parsed));
  }
  if (lineNumber == 0) return fail("the file is empty");
  return lines;
}

// Fingerprints are written as given, unchecked. An empty vector gives just the format line, which
// the parser accepts.
std::string FormatSignatureFile(const std::vector<SignatureLine>& lines) {
  std::string out = std::string(kSignatureFormatLine) + "\n";
  for (const SignatureLine& l : lines) out += "ed25519 " + l.fingerprint + " " + Base64Encode(l.signature) + "\n";
  return out;
}
