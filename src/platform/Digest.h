#pragma once
// Message digests for the engine, the resource readers and the tools. The
// system's own crypto library sits behind this header, so a port brings its
// own implementation (Digest.cpp here is OpenSSL's EVP interface).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

enum class DigestKind { Md5, Sha1, Sha256 };

// The bytes of a value of this kind.
constexpr size_t DigestSize(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return 16;
    case DigestKind::Sha1: return 20;
    case DigestKind::Sha256: return 32;
  }
  return 0;
}

// Incremental digest. Every call reports failure instead of throwing, so that
// each caller turns it into its own message; a failed digest stays failed.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  DigestKind Kind() const { return kind_; }
  size_t Size() const { return DigestSize(kind_); }
  bool Init();  // (re)starts; also needed before the first Update
  bool Update(const void* data, size_t n);
  // Writes Size() bytes; out must hold at least that many.
  bool Final(std::span<uint8_t> out);

 private:
  struct Impl;
  DigestKind kind_;
  std::unique_ptr<Impl> impl_;
};

using Md5Value = std::array<uint8_t, 16>;
using Sha256Value = std::array<uint8_t, 32>;

// Convenience wrappers with the same failure rule: false when the library failed.
class Md5Digest {
 public:
  Md5Digest() : d_(DigestKind::Md5) {}
  bool Init() { return d_.Init(); }
  bool Update(const void* data, size_t n) { return d_.Update(data, n); }
  bool Final(Md5Value& out) { return d_.Final(out); }

 private:
  Digest d_;
};

class Sha256Digest {
 public:
  Sha256Digest() : d_(DigestKind::Sha256) {}
  bool Init() { return d_.Init(); }
  bool Update(const void* data, size_t n) { return d_.Update(data, n); }
  bool Final(Sha256Value& out) { return d_.Final(out); }

 private:
  Digest d_;
};

// The SHA-256 of bytes held in memory (a chunk, an index).
inline bool Sha256Of(std::span<const uint8_t> bytes, Sha256Value& out) {
  Sha256Digest d;
  return d.Init() && d.Update(bytes.data(), bytes.size()) && d.Final(out);
}

// Bytes as lower-case hex, the way every digest and key appears in text.
inline std::string LowerHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Whether text is lower-case hex only, the one spelling written above.
inline bool IsLowerHex(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
