/*
 * Computes MD5, SHA-1 or SHA-256 through OpenSSL's EVP interface. Init must come first, then
 * Update for each piece, then Final; the ok flag carries the state between them, so after a failed
 * step the later ones return false until Init succeeds again.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

struct Digest::Impl {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  bool ok = false;  // Init succeeded and nothing failed since
};

namespace {

const EVP_MD* Algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return EVP_md5();
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
  }
  return nullptr;
}

}  // namespace

Digest::Digest(DigestKind kind) : kind_(kind), impl_(std::make_unique<Impl>()) {}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

bool Digest::Init() {
  // A context that could not be allocated shows up here, not in the constructor.
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), Algorithm(kind_), nullptr) == 1;
  return impl_->ok;
}

bool Digest::Update(const void* data, size_t n) {
  if (!impl_->ok) return false;
  // An empty piece skips OpenSSL and leaves the state as it is.
  if (n != 0 && EVP_DigestUpdate(impl_->ctx.get(), data, n) != 1) impl_->ok = false;
  return impl_->ok;
}

bool Digest::Final(std::span<uint8_t> out) {
  // A buffer that is too small leaves the digest unfinished, so Final can be called again with a
  // larger one.
  if (!impl_->ok || out.size() < Size()) return false;
  unsigned len = 0;
  impl_->ok = EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) == 1 && len == Size();
  const bool ok = impl_->ok;
  impl_->ok = false;  // a finished digest needs Init again
  return ok;
}
