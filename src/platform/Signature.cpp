#include "platform/Signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <limits>

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The library keeps a per-thread queue of errors; a failure here must not
// leak into the next, unrelated caller's report.
template <class T>
T Cleared(T value) {
  ERR_clear_error();
  return value;
}

Bio ReadOnlyBio(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The library's default would prompt on the terminal for a passphrase.
int NoPassphrase(char*, int, int, void*) { return -1; }

bool IsEd25519(const EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519; }

bool Contains(std::span<const uint8_t> bytes, const char* text) {
  const size_t n = std::strlen(text);
  for (size_t i = 0; i + n <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, text, n) == 0) return true;
  return false;
}

}  // namespace

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message, const Ed25519Signature& signature) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return Cleared(false);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return Cleared(false);
  const int r = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  return Cleared(r == 1);
}

std::optional<Ed25519PublicKey> Ed25519PublicKeyFromPem(std::span<const uint8_t> pem, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<Ed25519PublicKey> {
    if (why) *why = reason;
    return Cleared(std::nullopt);
  };
  if (Contains(pem, "PRIVATE KEY-----"))
    return fail("this is a private key; give the public key (it is built into the launcher for everyone to read)");
  Bio bio = ReadOnlyBio(pem);
  if (!bio) return fail("cannot read the key text");
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) return fail("not a PEM public key (\"-----BEGIN PUBLIC KEY-----\")");
  if (!IsEd25519(key.get())) return fail("not an Ed25519 key");
  Ed25519PublicKey raw{};
  size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &len) != 1 || len != raw.size())
    return fail("cannot read the raw Ed25519 key");
  return Cleared(std::optional(raw));
}

std::string Ed25519PublicKeyToPem(const Ed25519PublicKey& key) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1) return Cleared(std::string());
  return BioText(bio.get());
}

struct Ed25519PrivateKey::Impl {
  Pkey key;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Ed25519PrivateKey::~Ed25519PrivateKey() = default;
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::Generate() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1 || !raw)
    return Cleared(std::nullopt);
  auto impl = std::make_unique<Impl>();
  impl->key.reset(raw);
  return Ed25519PrivateKey(std::move(impl));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::FromPem(std::span<const uint8_t> pem, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<Ed25519PrivateKey> {
    if (why) *why = reason;
    return Cleared(std::nullopt);
  };
  if (Contains(pem, "ENCRYPTED PRIVATE KEY-----")) return fail("the key is protected by a passphrase, which is not supported");
  Bio bio = ReadOnlyBio(pem);
  if (!bio) return fail("cannot read the key text");
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) return fail("not a PEM private key (\"-----BEGIN PRIVATE KEY-----\")");
  if (!IsEd25519(key.get())) return fail("not an Ed25519 key");
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return Cleared(std::optional(Ed25519PrivateKey(std::move(impl))));
}

std::string Ed25519PrivateKey::ToPem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Cleared(std::string());
  return BioText(bio.get());
}

Ed25519PublicKey Ed25519PrivateKey::PublicKey() const {
  Ed25519PublicKey raw{};
  size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(impl_->key.get(), raw.data(), &len) != 1) ERR_clear_error();
  return raw;
}

bool Ed25519PrivateKey::Sign(std::span<const uint8_t> message, Ed25519Signature& out) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1) return Cleared(false);
  size_t len = out.size();
  const bool ok = EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) == 1 && len == out.size();
  return Cleared(ok);
}
