#pragma once
// How every transfer trusts the update server's certificate. Verification is
// on unless the deployment switches it off. A launcher that carries its
// operator's CA certificates (packsmith --ca-cert) trusts them beside the
// system's store: the transfer gets one set of certificates in memory, the
// system's CA bundle file followed by the carried ones (curl's CA directory,
// where it has one, stays in use too). On Windows Schannel verifies against
// the carried certificates alone once any are given, and checks revocation
// only where a certificate names a list it can reach.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

// The certificates a transfer trusts when caCertificates (PEM) is not empty:
// the system's bundle (systemCaFile, or the transfer library's default when
// empty; skipped when it cannot be read) and then caCertificates. Empty when
// caCertificates is: the library's own defaults apply unchanged.
std::string TrustedCaBlob(const std::string& caCertificates, const std::string& systemCaFile);

// The TLS options of a transfer: the switches (set only when verification is
// off) and the trusted certificates when caBlob is not empty. False when the
// library refuses an option.
bool SetTlsOptions(CURL* handle, bool noPeerCheck, bool noHostCheck, const std::string& caBlob);

// Why the server's certificate was refused, in a player's words ("self-signed",
// "unknown authority", "name mismatch", "expired", "not yet valid"), from the
// verification result the library reports (OpenSSL's X509_V_ERR_* codes) and
// the library's own text; nullopt when the failure was not about trust.
std::optional<std::string> CertificateProblem(long verifyResult, std::string_view detail);

// "the server's certificate is not trusted: <why> (<library's text>)" when
// the transfer failed because the server's certificate was refused; nullopt
// for any other failure. errorBuffer is the transfer's CURLOPT_ERRORBUFFER
// (may be null or empty). Call before the handle is reset.
std::optional<std::string> CertificateRefusal(CURL* handle, CURLcode result, const char* errorBuffer);
