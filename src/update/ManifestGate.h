#pragma once
// The update worker's use of ManifestTrust: right after "files.xml" has
// arrived, a launcher that carries manifest keys fetches "files.xml.sig"
// beside it, reads the highest version this game folder has accepted, and
// lets CheckManifestTrust decide before the manifest is parsed. An accepted
// manifest with a higher version is recorded at once, so that a later run
// cannot be taken back even when this one fails further on.
#include <string>
#include <vector>

class TransferWorker;

struct ManifestGateResult {
  bool accepted = false;
  std::u16string message;  // on refusal: what failed and the address
};

// The worker's transfer handle is reused (and reset afterwards); its
// manifestData is left as it was. Without keys: accepted, nothing fetched.
ManifestGateResult FetchSignatureAndDecide(TransferWorker& worker, const std::vector<uint8_t>& manifest);
