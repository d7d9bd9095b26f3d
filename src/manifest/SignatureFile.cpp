#include "manifest/SignatureFile.h"

#include <algorithm>

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += n > 1 ? kBase64[v >> 6 & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4 - pad; ++k) {
      const int d = Base64Value(text[i + k]);
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(d);
    }
    v <<= 6 * pad;
    // The bits the padding leaves unused must be zero: one text, one value.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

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
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (lineNumber == 1) {
      if (line != kSignatureFormatLine)
        return fail(where + "the file does not begin with \"" + std::string(kSignatureFormatLine) + "\"");
      continue;
    }
    if (line.empty()) continue;
    if (++signatureLines > kMaxSignatureLines)
      return fail("more than " + std::to_string(kMaxSignatureLines) + " signatures");
    const size_t sp1 = line.find(' ');
    if (sp1 == 0 || sp1 == std::string_view::npos) return fail(where + "expected \"<algorithm> <key> <signature>\"");
    if (line.substr(0, sp1) != "ed25519") continue;  // an algorithm of a later publisher
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return fail(where + "expected \"ed25519 <key fingerprint> <signature>\"");
    const std::string_view fingerprint = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (fingerprint.size() != 64 || !IsLowerHex(fingerprint))
      return fail(where + "the key fingerprint is not 64 lower-case hexadecimal digits");
    const auto signature = Base64Decode(line.substr(sp2 + 1));
    if (!signature || signature->size() != 64) return fail(where + "the signature is not 64 bytes in base64");
    SignatureLine parsed;
    parsed.fingerprint = std::string(fingerprint);
    std::copy(signature->begin(), signature->end(), parsed.signature.begin());
    lines.push_back(std::move(parsed));
  }
  if (lineNumber == 0) return fail("the file is empty");
  return lines;
}

std::string FormatSignatureFile(const std::vector<SignatureLine>& lines) {
  std::string out = std::string(kSignatureFormatLine) + "\n";
  for (const SignatureLine& l : lines) out += "ed25519 " + l.fingerprint + " " + Base64Encode(l.signature) + "\n";
  return out;
}
