#pragma once
// What an earlier run left in the server root: the entries of its
// files.xml, so that unchanged content keeps its timestamp and .bz2, and
// the largest timestamp ever given out there.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

struct PreviousEntry {
  std::array<uint8_t, 16> md5{};
  int64_t size = 0;
  std::optional<uint64_t> unpacked;  // the content's bytes, when the list gives them
  double timestamp = 0.0;
};

struct PreviousManifest {
  std::map<std::string, PreviousEntry> files;  // by manifest path ("\" separators), UTF-8
  std::optional<std::pair<std::string, PreviousEntry>> self;
  // The root's "latest" attribute or the largest timestamp of any entry,
  // whichever is larger; 0.0 for a fresh root.
  double latest = 0.0;
  uint64_t version = 0;  // the root's "version"; 0 when it has none
  std::string indexSha256;  // the chunk store index it names; empty when none
  bool wasSigned = false;  // the root carries "expires", which only signed lists do
};

// Reads root/files.xml; an absent file gives an empty result. A file that
// cannot be read or is not a manifest this tool can continue from throws
// PublishError naming it.
PreviousManifest ReadPreviousManifest(const std::filesystem::path& root);

// The double whose bit pattern the hexadecimal digits spell (at most 16,
// either case): the reverse of TimestampText (manifest/ManifestWriter.h).
std::optional<double> ParseTimestampText(std::string_view text);
