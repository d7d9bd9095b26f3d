/*
 * Computes digests through Windows CNG. Init opens the algorithm provider on first use and creates
 * a new hash object, Update feeds it, and Final writes the value and drops the object. The ok flag
 * ties these steps together: Update and Final refuse to work until Init has set it.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/Digest.h"

namespace {

struct AlgorithmHandle {
  BCRYPT_ALG_HANDLE h = nullptr;
  ~AlgorithmHandle() {
    if (h) ::BCryptCloseAlgorithmProvider(h, 0);
  }
};

struct HashHandle {
  BCRYPT_HASH_HANDLE h = nullptr;
  ~HashHandle() { Reset(); }
  void Reset() {
    if (h) ::BCryptDestroyHash(h);
    h = nullptr;
  }
};

const wchar_t* Algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return BCRYPT_MD5_ALGORITHM;
    case DigestKind::Sha1: return BCRYPT_SHA1_ALGORITHM;
    case DigestKind::Sha256: return BCRYPT_SHA256_ALGORITHM;
  }
  return nullptr;
}

// Negative NTSTATUS values are warnings and errors; success and informational codes are zero or
// more.
bool Ok(NTSTATUS status) { return status >= 0; }

}  // namespace

// The provider is opened once per digest and kept: files are hashed one
// after another with the same object.
struct Digest::Impl {
  // Members are destroyed in reverse order, so the hash goes before its provider.
  AlgorithmHandle alg;
  HashHandle hash;
  bool ok = false;  // Init succeeded and nothing failed since
};

Digest::Digest(DigestKind kind) : kind_(kind), impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs that to delete it.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

bool Digest::Init() {
  impl_->ok = false;
  impl_->hash.Reset();
  if (!impl_->alg.h && !Ok(::BCryptOpenAlgorithmProvider(&impl_->alg.h, Algorithm(kind_), nullptr, 0))) {
    impl_->alg.h = nullptr;
    return false;
  }
  impl_->ok = Ok(::BCryptCreateHash(impl_->alg.h, &impl_->hash.h, nullptr, 0, nullptr, 0, 0));
  if (!impl_->ok) impl_->hash.h = nullptr;
  return impl_->ok;
}

bool Digest::Update(const void* data, size_t n) {
  if (!impl_->ok) return false;
  const auto* p = static_cast<const UCHAR*>(data);
  while (n > 0 && impl_->ok) {
    // CNG takes a 32-bit length, so 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
    const ULONG piece = static_cast<ULONG>(n > (1u << 30) ? (1u << 30) : n);
    impl_->ok = Ok(::BCryptHashData(impl_->hash.h, const_cast<UCHAR*>(p), piece, 0));
    p += piece;
    n -= piece;
  }
  return impl_->ok;
}

bool Digest::Final(std::span<uint8_t> out) {
  if (!impl_->ok || out.size() < Size()) return false;
  const bool ok = Ok(::BCryptFinishHash(impl_->hash.h, out.data(), static_cast<ULONG>(Size()), 0));
  impl_->hash.Reset();
  impl_->ok = false;  // a finished digest needs Init again
  return ok;
}
