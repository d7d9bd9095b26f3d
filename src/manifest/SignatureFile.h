#pragma once
// "files.xml.sig": the operator's signatures of the exact bytes of
// "files.xml", in a file of its own beside it (an element in the list would
// be taken for a file entry).
//
// Format 1 (UTF-8 text, lines end in LF, a CR before it is ignored, at most
// kMaxSignatureFileBytes):
//
//   manifest-signature 1
//   ed25519 <key fingerprint> <signature>
//   ...
//
// The first line names the format; a reader refuses any other. Every further
// non-empty line is one signature: an algorithm name, the fingerprint of the
// signing key (KeyFingerprint: SHA-256 of the 32 raw public-key bytes, 64
// lower-case hexadecimal digits) and the 64-byte Ed25519 signature of the
// whole of files.xml in standard base64 with padding (88 characters), one
// space between fields. Several lines let an operator sign with an old and a
// new key while players move to a launcher that carries the new one. Lines of
// an algorithm this reader does not know are skipped, so a later publisher
// can add them without breaking this launcher.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Signature.h"

inline constexpr std::string_view kSignatureFileName = "files.xml.sig";
inline constexpr std::string_view kSignatureFormatLine = "manifest-signature 1";
inline constexpr size_t kMaxSignatureFileBytes = 64 * 1024;
inline constexpr size_t kMaxSignatureLines = 64;

struct SignatureLine {
  std::string fingerprint;  // 64 lower-case hexadecimal digits
  Ed25519Signature signature{};
};

// The Ed25519 lines of a signature file; nullopt with *why set when the file
// is not format 1 or a line is malformed.
std::optional<std::vector<SignatureLine>> ParseSignatureFile(std::span<const uint8_t> bytes, std::string* why);
// The text of a signature file with these lines.
std::string FormatSignatureFile(const std::vector<SignatureLine>& lines);
