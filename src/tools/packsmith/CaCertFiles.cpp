/*
 * Moves CA certificates between PEM files and the launcher's resource bundle. AddCaCertificates
 * splits each file into blocks, decodes them to DER, checks the whole collection and stores it
 * re-encoded as one PEM text. ShowCaCertificates runs the stored text through the same
 * Certificates function, so both directions apply the same block checks. DER bytes are the common
 * form in between: duplicates are found and fingerprints computed on them, whatever the line
 * layout of the PEM was.
 */
#include "tools/packsmith/CaCertFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/Error.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "tools/packsmith/FileIo.h"
#include "tools/packsmith/Pem.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
constexpr size_t kMaxCertificates = 64;

// The DER bytes of one PEM certificate block; nullopt with *why set.
std::optional<std::vector<uint8_t>> CertificateDer(const std::string& block, std::string* why) {
  // Tested before the certificate markers so that a key gets its own message and not the general
  // one below.
  if (block.find("PRIVATE KEY-----") != std::string::npos) {
    *why = "this is a private key; give the CA's certificate (it is built into the launcher for everyone to read)";
    return std::nullopt;
  }
  const size_t begin = block.find(kBegin), end = block.find(kEnd);
  // The BEGIN marker must open the block; text in front of it is refused.
  if (begin != 0 || end == std::string::npos) {
    *why = "not a PEM certificate (\"" + std::string(kBegin) + "\")";
    return std::nullopt;
  }
  std::string body;
  for (size_t i = begin + kBegin.size(); i < end; ++i)
    if (block[i] != '\n' && block[i] != '\r') body += block[i];
  auto der = Base64Decode(body);
  // A certificate is one DER SEQUENCE with a long-form length.
  if (!der || der->size() < 4 || (*der)[0] != 0x30) {
    *why = "the certificate's text is not base64 of a DER certificate";
    return std::nullopt;
  }
  return der;
}

std::string Pem(const std::vector<uint8_t>& der) {
  const std::string text = Base64Encode(der);
  std::string out = std::string(kBegin) + "\n";
  // Lines carry 64 characters and the last one the rest: 100 characters make lines of 64 and 36.
  for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
  return out + std::string(kEnd) + "\n";
}

// Hashes the DER bytes and writes each digest byte as two upper-case hex digits, high half first,
// with colons between: 0x0A then 0xFF reads "0A:FF".
std::string Fingerprint(const std::vector<uint8_t>& der) {
  Sha256Digest d;
  Sha256Value v{};
  if (!d.Init() || !d.Update(der.data(), der.size()) || !d.Final(v)) throw LauncherError("SHA-256 of a certificate failed");
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : v) {
    if (!hex.empty()) hex += ':';
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Every certificate block of a PEM text, in order.
std::vector<std::vector<uint8_t>> Certificates(const std::string& text, const std::string& source) {
  std::vector<std::vector<uint8_t>> ders;
  const std::vector<std::string> blocks = PemBlocks(text);
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::string why;
    auto der = CertificateDer(blocks[b], &why);
    if (!der)
      throw LauncherError(source + (blocks.size() == 1 ? "" : ", block " + std::to_string(b + 1)) +
                          " is not a CA certificate: " + why);
    ders.push_back(std::move(*der));
  }
  return ders;
}

}  // namespace

// Gathers and checks everything before the single Put, so an error raised on the way leaves the
// bundle as it was.
void AddCaCertificates(ResourceBundle& bundle, const std::vector<std::string>& files) {
  if (files.empty()) return;
  std::vector<std::vector<uint8_t>> ders;
  std::vector<std::string> sources;
  for (const std::string& file : files) {
    std::error_code ec;
    // The size is asked for first so that an oversized file is refused without being loaded.
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw LauncherError("make: cannot read the CA certificate " + file + ": " + ec.message());
    if (size > kMaxCaCertificatesBytes) throw LauncherError("make: " + file + " is too large to be CA certificates");
    const std::vector<uint8_t> bytes = ReadWholeFile(file);
    for (auto& der : Certificates(std::string(bytes.begin(), bytes.end()), "make: " + file)) {
      // ders spans all files read so far, so a repeat is caught within one file as well as across
      // two.
      if (std::find(ders.begin(), ders.end(), der) != ders.end())
        throw LauncherError("make: the CA certificate " + Fingerprint(der) + " is given twice");
      ders.push_back(std::move(der));
      // Kept in step with ders: sources[k] is the file that ders[k] came from, which the closing
      // printout relies on.
      sources.push_back(file);
    }
  }
  // The limit counts certificates over all files together: 64 pass, 65 do not.
  if (ders.size() > kMaxCertificates)
    throw LauncherError("make: " + std::to_string(ders.size()) + " CA certificates, more than the launcher takes (" +
                        std::to_string(kMaxCertificates) + ")");
  std::string pem;
  for (const auto& der : ders) pem += Pem(der);
  // Files that each fit the limit can still exceed it once joined, so the text to be stored is
  // measured again.
  if (pem.size() > kMaxCaCertificatesBytes) throw LauncherError("make: the CA certificates are too large together");
  bundle.Put(kCaCertificatesResource, std::vector<uint8_t>(pem.begin(), pem.end()));
  for (size_t k = 0; k < ders.size(); ++k)
    std::printf("CA certificate %s (%s)\n", Fingerprint(ders[k]).c_str(), sources[k].c_str());
}

bool ShowCaCertificates(const ResourceBundle& bundle) {
  const std::vector<uint8_t>* stored = bundle.Find(kCaCertificatesResource);
  if (stored == nullptr) {
    std::printf("CA certificates: none (the system's store alone)\n");
    // Having no certificates is a valid state, not damage.
    return true;
  }
  try {
    // Decoding finishes before the count is printed, so a block that fails to decode yields only
    // the DAMAGED line.
    const auto ders = Certificates(std::string(stored->begin(), stored->end()), "the " +
                                       std::string(kCaCertificatesResource) + " resource");
    std::printf("CA certificates: %zu (trusted beside the system's store; on Windows instead of it)\n", ders.size());
    for (const auto& der : ders) std::printf("  sha256 %s\n", Fingerprint(der).c_str());
    return true;
  } catch (const LauncherError& e) {
    std::printf("CA certificates: DAMAGED: %s\n", e.what());
    return false;
  }
}
