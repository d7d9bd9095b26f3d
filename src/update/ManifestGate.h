#pragma once
// The update worker's use of ManifestTrust: right after "files.xml" has
// arrived, a launcher that carries manifest keys fetches "files.xml.sig"
// beside it, reads the highest version this game folder has accepted, and
// lets CheckManifestTrust decide before the manifest is parsed. An accepted
// manifest with a higher version is recorded at once, so that a later run
// cannot be taken back even when this one fails further on.
#include <string>
#include <vector>

#include "resources/ManifestKeys.h"
#include "update/DownloadSettings.h"

class StagedFile;
class TransferWorker;

struct ManifestGateResult {
  bool accepted = false;
  std::u16string message;  // on refusal: what failed and the address
};

// The worker's transfer handle is reused (and reset afterwards); its
// manifestData is left as it was. Without keys: accepted, nothing fetched.
ManifestGateResult FetchSignatureAndDecide(TransferWorker& worker, const std::vector<uint8_t>& manifest);

// The keys a keyed launcher trusts: those it carries, then those it learned
// from the next keys of a list it accepted. None for a launcher without
// keys. The second form reads the learned keys beside the version file
// (LauncherError naming it when it is damaged).
std::vector<ManifestKey> TrustedManifestKeys(const std::vector<ManifestKey>& carried, const std::vector<ManifestKey>& learned);
std::vector<ManifestKey> TrustedManifestKeys(const DownloadSettings& params);

// Why a keyed launcher must not put the verified new launcher in stage in
// place: its bundle carries none of the keys this launcher trusts (it would
// take any list from then on) or cannot be read. Empty when it may, and
// always for a launcher without keys.
std::u16string NewLauncherKeysRefusal(TransferWorker& worker, const StagedFile& stage);
