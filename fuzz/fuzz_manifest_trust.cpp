// The signature file and manifest stamp readers on arbitrary bytes, and the
// whole trust decision with one carried key. Input: the signature file, a
// zero byte, then the manifest. What a reader accepts must write back to the
// same text, and a decision always says why it refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "manifest/ManifestTrust.h"
#include "manifest/SignatureFile.h"
#include "manifest/UtcTime.h"
#include "platform/Base64.h"

namespace {

// RFC 8032's second test key; the corpus holds a manifest it signed.
const ManifestKey kKey = {0x3d, 0x40, 0x17, 0xc3, 0xe8, 0x43, 0x89, 0x5a, 0x92, 0xb7, 0x0a, 0xa7, 0x4d, 0x1b, 0x7e, 0xbc,
                          0x9c, 0x98, 0x2c, 0xcf, 0x2e, 0xc4, 0x96, 0x8c, 0xc0, 0xcd, 0x55, 0xf1, 0x2a, 0xf4, 0x66, 0x0c};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t split = zero ? static_cast<size_t>(zero - data) : size;
  const std::vector<uint8_t> signature(data, data + split);
  const std::span<const uint8_t> manifest(data + std::min(size, split + 1), size - std::min(size, split + 1));
  const std::string_view text(reinterpret_cast<const char*>(data), split);

  if (const auto lines = ParseSignatureFile(signature, nullptr)) {
    const std::string again = FormatSignatureFile(*lines);
    const auto reread = ParseSignatureFile({reinterpret_cast<const uint8_t*>(again.data()), again.size()}, nullptr);
    if (!reread || reread->size() != lines->size()) __builtin_trap();
    for (size_t i = 0; i < lines->size(); ++i)
      if ((*reread)[i].fingerprint != (*lines)[i].fingerprint || (*reread)[i].signature != (*lines)[i].signature)
        __builtin_trap();
  }
  if (const auto bytes = Base64Decode(text))
    if (Base64Encode(*bytes) != text) __builtin_trap();
  if (const auto t = ParseUtcTime(text))
    if (FormatUtcTime(*t) != text) __builtin_trap();
  if (const auto v = ParseManifestVersion(text))
    if (*v > 9'999'999'999'999'999'999ull) __builtin_trap();

  (void)ReadManifestStamp(manifest);
  TrustInput in;
  in.manifest = manifest;
  in.signature = zero ? &signature : nullptr;
  in.keys = std::span<const ManifestKey>(&kKey, 1);
  in.now = 1'800'000'000;
  in.storedVersion = 2;
  in.manifestUrl = "http://127.0.0.1/files.xml";
  in.signatureUrl = "http://127.0.0.1/files.xml.sig";
  const TrustVerdict v = CheckManifestTrust(in);
  if (v.accepted != v.message.empty()) __builtin_trap();
  if (v.accepted && v.version < in.storedVersion) __builtin_trap();
  return 0;
}
