/*
 * Builds the certificate set a transfer trusts, applies it to a curl handle, and afterwards turns
 * a failed handshake into a reason a player can read. TrustedCaBlob runs first and its result goes
 * to SetTlsOptions; CertificateRefusal reads the finished handle and leaves the choice of words to
 * CertificateProblem. An unreadable system bundle is skipped, not reported.
 */
#include "update/TlsTrust.h"

#include <filesystem>
#include <fstream>

#include "platform/Files.h"

namespace {

// Far above any system bundle (Debian's is about 200 KiB).
constexpr std::uintmax_t kMaxSystemBundleBytes = 16u << 20;

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

std::string TrustedCaBlob(const std::string& caCertificates, const std::string& systemCaFile) {
  if (caCertificates.empty()) return {};
#ifdef _WIN32
  // Schannel takes the given certificates as its only roots.
  (void)systemCaFile;
  return caCertificates;
#else
  std::string file = systemCaFile;
  if (file.empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The age test comes first because an older library's structure does not have the cainfo
    // field.
    if (info && info->age >= CURLVERSION_SEVENTH && info->cainfo) file = info->cainfo;
  }
  std::string blob;
  std::error_code ec;
  // On an error file_size returns the largest value and sets ec, so a missing file fails the
  // comparison as well as the ec test.
  if (!file.empty() && std::filesystem::file_size(PathFromUtf8(file), ec) <= kMaxSystemBundleBytes && !ec) {
    std::ifstream in(PathFromUtf8(file), std::ios::binary);
    blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A read that broke off may end inside a certificate, so the part already read is dropped.
    if (in.bad()) blob.clear();
  }
  // Without the line break the bundle's last END line and the first carried BEGIN line would run
  // together.
  if (!blob.empty() && blob.back() != '\n') blob += '\n';
  return blob + caCertificates;
#endif
}

bool SetTlsOptions(CURL* handle, bool noPeerCheck, bool noHostCheck, const std::string& caBlob) {
  bool ok = true;
  if (noPeerCheck) ok = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK;
  if (ok && noHostCheck) ok = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
  if (ok && !caBlob.empty()) {
    // With CURL_BLOB_COPY curl keeps its own copy, so caBlob need not outlive this call and the
    // const_cast leads to no write.
    curl_blob blob{const_cast<char*>(caBlob.data()), caBlob.size(), CURL_BLOB_COPY};
    ok = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
#ifdef _WIN32
    // An operator's own CA rarely publishes a revocation list; Schannel would
    // refuse every certificate it signed for want of one.
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK;
#endif
  }
  return ok;
}

std::optional<std::string> CertificateProblem(long verifyResult, std::string_view detail) {
  // The numeric code is asked before the text, and this matters: code 19 with "self-signed
  // certificate in certificate chain" gives "unknown authority", while the text alone would give
  // "self-signed".
  switch (verifyResult) {
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
      return "self-signed";
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: a root nobody here trusts
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
      return "unknown authority";
    case 9:  // X509_V_ERR_CERT_NOT_YET_VALID
      return "not yet valid";
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return "expired";
    default:
      break;
  }
  // The library's texts: OpenSSL's through curl, and Schannel's.
  if (Contains(detail, "self-signed") || Contains(detail, "self signed")) return "self-signed";
  // A wrong name is recognised by the text alone; no code above stands for it.
  if (Contains(detail, "host name") || Contains(detail, "hostname") || Contains(detail, "WRONG_PRINCIPAL") ||
      Contains(detail, "principal name"))
    return "name mismatch";
  if (Contains(detail, "UNTRUSTED_ROOT") || Contains(detail, "unknown ca") || Contains(detail, "local issuer") ||
      Contains(detail, "not trusted") || Contains(detail, "PARTIAL_CHAIN"))
    return "unknown authority";
  if (Contains(detail, "expired") || Contains(detail, "CERT_EXPIRED")) return "expired";
  return std::nullopt;
}

std::optional<std::string> CertificateRefusal(CURL* handle, CURLcode result, const char* errorBuffer) {
  if (result != CURLE_PEER_FAILED_VERIFICATION && result != CURLE_SSL_CONNECT_ERROR) return std::nullopt;
  const std::string detail = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(result);
  long verifyResult = 0;
  // Zero matches no case in CertificateProblem, so the text decides.
  if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult) != CURLE_OK) verifyResult = 0;
  const std::string prefix = "the server's certificate is not trusted";
  if (const auto why = CertificateProblem(verifyResult, detail)) return prefix + ": " + *why + " (" + detail + ")";
  // A handshake that failed for another reason is not about trust.
  if (result == CURLE_PEER_FAILED_VERIFICATION) return prefix + " (" + detail + ")";
  return std::nullopt;
}
