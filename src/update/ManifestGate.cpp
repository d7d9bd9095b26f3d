/*
 * Decides whether a fetched manifest may be used and which keys count as trusted. For a launcher
 * with keys it downloads the signature over the worker's own handle, gathers learned keys and the
 * stored version from disk and hands them to CheckManifestTrust; what the verdict yields is
 * written back for later runs. The same trusted set judges a replacement launcher's keys. Both
 * deciding functions turn a LauncherError into message text for the caller.
 */
#include "update/ManifestGate.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/GameFolder.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "update/DecodeSink.h"
#include "manifest/ManifestTrust.h"
#include "manifest/SignatureFile.h"
#include "manifest/VersionFile.h"
#include "manifest/StateFile.h"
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
  // A moved-from vector has unspecified contents, so it is emptied explicitly before the signature
  // is received into it.
  w.manifestData.clear();
  w.url = signatureUrl;
  const bool set = SetupTransfer(w.curl.get(), signatureUrl, ManifestSink, w);
  w.transferStart = TransferWorker::Now();
  const CURLcode r = set ? PerformTransfer(w.curl.get(), w) : CURLE_BAD_FUNCTION_ARGUMENT;
  long status = 0;
  curl_easy_getinfo(w.curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_reset(w.curl.get());
  std::vector<uint8_t> signatureBytes = std::move(w.manifestData);
  // Put back before manifest is read below: the caller may have passed a reference to this very
  // vector, which held the signature until now.
  w.manifestData = std::move(kept);

  std::optional<std::vector<uint8_t>> signature;
  // Tested before r, because the sink checks the status too and a 404 may also show up as a
  // transfer error. signature stays empty and reaches CheckManifestTrust as a null pointer.
  if (status == 404 || status == 410) {
    // No signature on the server: the decision below names it.
  } else if (r != CURLE_OK) {
    // Another status than success, a transfer error, a reply over the cap.
    return refuse(U16(signatureUrl) + u"\n" + (w.failureDetail.empty() ? U16(curl_easy_strerror(r)) : w.failureDetail));
  } else {
    signature = std::move(signatureBytes);
  }

  const std::string versionPath = VersionFilePath(w.params.launcherFolder, w.params.gameExe);
  const std::string learnedPath = LearnedKeysPath(versionPath);
  TrustInput in;
  in.manifest = manifest;
  in.signature = signature ? &*signature : nullptr;
  in.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  in.manifestUrl = manifestUrl;
  in.signatureUrl = signatureUrl;
  in.minimumVersion = w.params.minListVersion;
  in.deploymentName = w.params.deploymentName;
  try {
    const std::vector<ManifestKey> learned = ReadLearnedKeys(learnedPath);
    const std::vector<ManifestKey> keys = TrustedManifestKeys(w.params.manifestKeys, learned);
    in.keys = keys;
    in.storedVersion = ReadAcceptedVersion(versionPath);
    const TrustVerdict verdict = CheckManifestTrust(in);
    if (!verdict.accepted) return refuse(verdict.message);
    // What a list signed by a trusted key says to trust next is kept before
    // its version, so that a later list signed by the next key is taken even
    // when this run fails further on.
    if (verdict.nextKeys && *verdict.nextKeys != learned) {
      MakeStateFolder(learnedPath);
      WriteLearnedKeys(learnedPath, *verdict.nextKeys);
    }
    // Strictly greater, so the stored number only rises: with 7 stored, version 8 is recorded,
    // while another 7 writes nothing.
    if (verdict.version > in.storedVersion) {
      MakeStateFolder(versionPath);
      WriteAcceptedVersion(versionPath, verdict.version);
    }
  } catch (const LauncherError& e) {
    // An error while reading or recording this state refuses the manifest even after a favourable
    // verdict, so acceptance implies that any needed record was written.
    return refuse(U16(e.what()));
  }
  result.accepted = true;
  return result;
}

std::vector<ManifestKey> TrustedManifestKeys(const std::vector<ManifestKey>& carried, const std::vector<ManifestKey>& learned) {
  if (carried.empty()) return {};  // a launcher without keys learns none
  std::vector<ManifestKey> keys = carried;
  // Carried {A, B} and learned {B, C} give {A, B, C}: carried keys keep their places and a
  // repeated one is not added.
  for (const ManifestKey& k : learned)
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  return keys;
}

std::vector<ManifestKey> TrustedManifestKeys(const DownloadSettings& params) {
  // Returning here leaves the learned keys file unread, so a damaged one cannot raise an error in
  // a launcher without keys.
  if (params.manifestKeys.empty()) return {};
  return TrustedManifestKeys(params.manifestKeys,
                             ReadLearnedKeys(LearnedKeysPath(VersionFilePath(params.launcherFolder, params.gameExe))));
}

std::u16string NewLauncherKeysRefusal(TransferWorker& w, const StagedFile& stage) {
  if (w.params.manifestKeys.empty()) return {};
  const std::string path = stage.TargetPath();
  try {
    int err = 0;
    UniqueFd fd = w.Folder().OpenForReading(stage.StagePath(), err);
    if (!fd.Valid()) throw LauncherError("Cannot open the new launcher: " + ErrorText(err));
    std::vector<uint8_t> image;
    char buffer[1 << 16];
    // Zero bytes mean the end and a negative count an error. The whole image is collected because
    // the bundle is parsed from memory.
    for (int64_t n; (n = FileRead(fd, buffer, sizeof buffer, err)) != 0;) {
      if (n < 0) throw LauncherError("Cannot read the new launcher: " + ErrorText(err));
      image.insert(image.end(), buffer, buffer + n);
    }
    const std::vector<ManifestKey> carried = LoadManifestKeys(ResourceBundle::FromImage(image, PathFromUtf8(path)));
    const std::vector<ManifestKey> trusted = TrustedManifestKeys(w.params);
    // One shared key is enough: carried {B, C} against trusted {A, B} passes on B, while {C} alone
    // falls through to the refusal.
    for (const ManifestKey& k : carried)
      if (std::find(trusted.begin(), trusted.end(), k) != trusted.end()) return {};
    return U16("The new launcher carries " +
               (carried.empty() ? std::string("no manifest key") : "none of the manifest keys this launcher trusts") +
               ": it would accept update lists this launcher refuses, so it was not installed. The operator has to "
               "build it with packsmith make --manifest-key.");
  } catch (const LauncherError& e) {
    return U16(std::string("The new launcher was not installed: ") + e.what());
  }
}
