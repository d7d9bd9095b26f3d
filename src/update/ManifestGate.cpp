#include "update/ManifestGate.h"

#include <chrono>
#include <optional>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "update/DecodeSink.h"
#include "update/ManifestTrust.h"
#include "update/StateFile.h"
#include "update/Transfer.h"

ManifestGateResult FetchSignatureAndDecide(TransferWorker& w, const std::vector<uint8_t>& manifest) {
  ManifestGateResult result;
  if (w.params.manifestKeys.empty()) {
    result.accepted = true;
    return result;
  }
  const std::string base = Utf16ToUtf8(w.params.baseUrl);
  const std::string manifestUrl = base + "files.xml";
  const std::string signatureUrl = base + std::string(kSignatureFileName);
  auto refuse = [&](const std::u16string& text) {
    result.message = text;
    return result;
  };

  // The signature arrives through the manifest's own sink (status checked,
  // size capped); the manifest itself is put back afterwards.
  std::vector<uint8_t> kept = std::move(w.manifestData);
  w.manifestData.clear();
  w.url = signatureUrl;
  const bool set = SetupTransfer(w.curl.get(), signatureUrl, ManifestSink, w);
  w.transferStart = TransferWorker::Now();
  const CURLcode r = set ? PerformTransfer(w.curl.get(), w) : CURLE_BAD_FUNCTION_ARGUMENT;
  long status = 0;
  curl_easy_getinfo(w.curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_reset(w.curl.get());
  std::vector<uint8_t> signatureBytes = std::move(w.manifestData);
  w.manifestData = std::move(kept);

  std::optional<std::vector<uint8_t>> signature;
  if (status == 404 || status == 410) {
    // No signature on the server: the decision below names it.
  } else if (r != CURLE_OK) {
    // Another status than success, a transfer error, a reply over the cap.
    return refuse(U16(signatureUrl) + u"\n" + (w.failureDetail.empty() ? U16(curl_easy_strerror(r)) : w.failureDetail));
  } else {
    signature = std::move(signatureBytes);
  }

  const std::string versionPath = VersionFilePath(w.params.launcherFolder, w.params.gameExe);
  TrustInput in;
  in.manifest = manifest;
  in.signature = signature ? &*signature : nullptr;
  in.keys = w.params.manifestKeys;
  in.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  in.manifestUrl = manifestUrl;
  in.signatureUrl = signatureUrl;
  try {
    in.storedVersion = ReadAcceptedVersion(versionPath);
    const TrustVerdict verdict = CheckManifestTrust(in);
    if (!verdict.accepted) return refuse(verdict.message);
    if (verdict.version > in.storedVersion) {
      MakeStateFolder(versionPath);
      WriteAcceptedVersion(versionPath, verdict.version);
    }
  } catch (const LauncherError& e) {
    return refuse(U16(e.what()));
  }
  result.accepted = true;
  return result;
}
