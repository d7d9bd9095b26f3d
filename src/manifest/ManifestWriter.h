#pragma once
// files.xml as publish writes it. Whatever order the parts are given in,
// the text comes out in the format's one order (ManifestFormat.h): the same
// content always gives the same bytes, which a signature covers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ManifestKeys.h"

// The root's version and, on a signed list, its expiry, deployment name and
// next keys.
struct ManifestStampOut {
  uint64_t version = 1;
  std::optional<int64_t> expires;  // seconds since 1970-01-01 UTC
  std::optional<std::string> deployment;
  std::vector<ManifestKey> nextKeys;  // written when there are any
};

struct ManifestEntryOut {
  std::string path;  // UTF-8, "\" between folders
  std::array<uint8_t, 16> md5{};
  std::optional<std::array<uint8_t, 32>> sha256;  // signed lists carry one on every entry
  int64_t size = 0;                               // bytes of the compressed file
  uint64_t unpacked = 0;                          // bytes of the content
  bool executable = false;
  // File entries only (the self entry has none of these).
  bool critical = false;
  bool once = false;
  double timestamp = 0;
};

class ManifestWriter {
 public:
  // The newest timestamp this root has ever published.
  void SetLatest(double latest) { latest_ = latest; }
  void SetStamp(const ManifestStampOut& stamp) { stamp_ = stamp; }
  // The chunk store's index: its SHA-256 (64 lowercase hexadecimal digits,
  // which also name it) and its size.
  void SetIndex(std::string_view sha256Hex, uint64_t bytes);
  void SetSelf(const ManifestEntryOut& self) { self_ = self; }
  // Entries come out in the order they are added, after the self entry.
  void AddFile(const ManifestEntryOut& file) { files_.push_back(file); }

  // The whole document, UTF-8 with its declaration, two spaces per level.
  std::string Text() const;

 private:
  double latest_ = 0;
  ManifestStampOut stamp_;
  std::optional<std::pair<std::string, uint64_t>> index_;
  std::optional<ManifestEntryOut> self_;
  std::vector<ManifestEntryOut> files_;
};

// A timestamp as files.xml spells it: the 16 upper-case hexadecimal digits
// of the double's bits.
std::string TimestampText(double value);
