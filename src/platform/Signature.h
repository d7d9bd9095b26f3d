#pragma once
// Ed25519 signatures for the signed manifest: key pairs for the publish
// tool, public keys for packsmith, verification for the launcher. The
// system's crypto library sits behind this header (Signature.cpp here is
// OpenSSL's EVP interface); a port brings its own implementation.
//
// Keys travel in PEM: a private key as PKCS#8 ("BEGIN PRIVATE KEY", what
// `openssl genpkey -algorithm ed25519` writes), a public key as
// SubjectPublicKeyInfo ("BEGIN PUBLIC KEY", `openssl pkey -pubout`). Inside
// the program a public key is its 32 raw bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// True when signature is a valid Ed25519 signature of message by key. Any
// fault (a malformed key, a library failure) gives false.
bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message, const Ed25519Signature& signature);

// The raw key of a public-key PEM; nullopt with *why set when the text is not
// one Ed25519 public key (a private key included: it must never be shipped
// where a public one belongs).
std::optional<Ed25519PublicKey> Ed25519PublicKeyFromPem(std::span<const uint8_t> pem, std::string* why);
// The PEM text ("-----BEGIN PUBLIC KEY-----" ...) of a raw public key.
std::string Ed25519PublicKeyToPem(const Ed25519PublicKey& key);

// A private key held by the library. Move-only; the key's bytes never leave
// it except as PEM.
class Ed25519PrivateKey {
 public:
  ~Ed25519PrivateKey();
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey(const Ed25519PrivateKey&) = delete;
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = delete;

  // A fresh key from the system's random source; nullopt when the library fails.
  static std::optional<Ed25519PrivateKey> Generate();
  // nullopt with *why set when the text is not an unencrypted Ed25519 private key.
  static std::optional<Ed25519PrivateKey> FromPem(std::span<const uint8_t> pem, std::string* why);

  std::string ToPem() const;  // "-----BEGIN PRIVATE KEY-----" ..., empty on failure
  Ed25519PublicKey PublicKey() const;
  // False when the library fails.
  bool Sign(std::span<const uint8_t> message, Ed25519Signature& out) const;

 private:
  struct Impl;
  explicit Ed25519PrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
