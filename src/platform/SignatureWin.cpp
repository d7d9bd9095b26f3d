// The Windows side of Ed25519: libsodium's Ed25519 (cross-built from
// Debian's source, see scripts/windows-deps.sh) for the arithmetic, BCrypt
// for fresh keys, and the two fixed DER forms OpenSSL reads and writes for
// Ed25519 keys, so keys and signatures are the same bytes on both sides.
#include <windows.h>
#include <bcrypt.h>

#include <sodium/crypto_sign_ed25519.h>
#include <sodium/utils.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/Base64.h"
#include "platform/Signature.h"

namespace {

// SubjectPublicKeyInfo of an Ed25519 key (RFC 8410) without its 32 bytes.
constexpr uint8_t kPublicPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
// PKCS#8 (version 1) of an Ed25519 private key without its 32-byte seed.
constexpr uint8_t kPrivatePrefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                      0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// The largest PEM text looked at: a key is a few hundred bytes.
constexpr size_t kMaxPem = 64 * 1024;

std::string_view Text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The DER bytes of the first "-----BEGIN <label>-----" block; nullopt when
// there is none or its body is not base64.
std::optional<std::vector<uint8_t>> PemBody(std::string_view pem, std::string_view label) {
  if (pem.size() > kMaxPem) return std::nullopt;
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const size_t b = pem.find(begin);
  if (b == std::string_view::npos) return std::nullopt;
  const size_t from = b + begin.size();
  const size_t e = pem.find(end, from);
  if (e == std::string_view::npos) return std::nullopt;
  std::string body;
  for (const char c : pem.substr(from, e - from))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body += c;
  return Base64Decode(body, Base64SpareBits::Ignored);
}

std::string Pem(std::string_view label, std::span<const uint8_t> der) {
  const std::string body = Base64Encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

bool StartsWith(const std::vector<uint8_t>& der, std::span<const uint8_t> prefix) {
  return der.size() >= prefix.size() && std::memcmp(der.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message, const Ed25519Signature& signature) {
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

std::optional<Ed25519PublicKey> Ed25519PublicKeyFromPem(std::span<const uint8_t> pem, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<Ed25519PublicKey> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (Text(pem).find("PRIVATE KEY-----") != std::string_view::npos)
    return fail("this is a private key; give the public key (it is built into the launcher for everyone to read)");
  const auto der = PemBody(Text(pem), "PUBLIC KEY");
  if (!der) return fail("not a PEM public key (\"-----BEGIN PUBLIC KEY-----\")");
  if (der->size() != sizeof kPublicPrefix + 32 || !StartsWith(*der, kPublicPrefix)) return fail("not an Ed25519 key");
  Ed25519PublicKey raw{};
  std::memcpy(raw.data(), der->data() + sizeof kPublicPrefix, raw.size());
  return raw;
}

std::string Ed25519PublicKeyToPem(const Ed25519PublicKey& key) {
  std::vector<uint8_t> der(std::begin(kPublicPrefix), std::end(kPublicPrefix));
  der.insert(der.end(), key.begin(), key.end());
  return Pem("PUBLIC KEY", der);
}

// The seed is the key; libsodium's 64-byte form is the seed and the public key.
struct Ed25519PrivateKey::Impl {
  std::array<uint8_t, crypto_sign_ed25519_SECRETKEYBYTES> secret{};
  Ed25519PublicKey publicKey{};
  ~Impl() { sodium_memzero(secret.data(), secret.size()); }

  static std::unique_ptr<Impl> FromSeed(std::span<const uint8_t, 32> seed) {
    auto impl = std::make_unique<Impl>();
    if (crypto_sign_ed25519_seed_keypair(impl->publicKey.data(), impl->secret.data(), seed.data()) != 0) return nullptr;
    return impl;
  }
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Ed25519PrivateKey::~Ed25519PrivateKey() = default;
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::Generate() {
  std::array<uint8_t, 32> seed{};
  const bool random =
      BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, seed.data(), seed.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  auto impl = random ? Impl::FromSeed(seed) : nullptr;
  sodium_memzero(seed.data(), seed.size());
  if (!impl) return std::nullopt;
  return Ed25519PrivateKey(std::move(impl));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::FromPem(std::span<const uint8_t> pem, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<Ed25519PrivateKey> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (Text(pem).find("ENCRYPTED PRIVATE KEY-----") != std::string_view::npos)
    return fail("the key is protected by a passphrase, which is not supported");
  auto der = PemBody(Text(pem), "PRIVATE KEY");
  if (!der) return fail("not a PEM private key (\"-----BEGIN PRIVATE KEY-----\")");
  const bool ed25519 = der->size() == sizeof kPrivatePrefix + 32 && StartsWith(*der, kPrivatePrefix);
  auto impl = ed25519 ? Impl::FromSeed(std::span<const uint8_t, 32>(der->data() + sizeof kPrivatePrefix, 32)) : nullptr;
  sodium_memzero(der->data(), der->size());
  if (!ed25519) return fail("not an Ed25519 key");
  if (!impl) return fail("cannot read the raw Ed25519 key");
  return Ed25519PrivateKey(std::move(impl));
}

std::string Ed25519PrivateKey::ToPem() const {
  std::vector<uint8_t> der(std::begin(kPrivatePrefix), std::end(kPrivatePrefix));
  der.insert(der.end(), impl_->secret.begin(), impl_->secret.begin() + 32);
  std::string pem = Pem("PRIVATE KEY", der);
  sodium_memzero(der.data(), der.size());
  return pem;
}

Ed25519PublicKey Ed25519PrivateKey::PublicKey() const { return impl_->publicKey; }

bool Ed25519PrivateKey::Sign(std::span<const uint8_t> message, Ed25519Signature& out) const {
  unsigned long long size = 0;
  return crypto_sign_ed25519_detached(out.data(), &size, message.data(), message.size(), impl_->secret.data()) == 0 &&
         size == out.size();
}
