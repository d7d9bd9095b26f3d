/*
 * Turns the root attributes of the update list into a checked reference to the chunk index.
 * ReadIndexRef decodes the hash first, since the path is then compared with the name IndexPath
 * builds from it, and the size is checked last. An empty result with an empty problem means no
 * index is named or the XML did not parse.
 */
#include "manifest/ChunkIndexRef.h"

#include <pugixml.hpp>

#include <charconv>

#include "chunk/Limits.h"
#include "manifest/ManifestFormat.h"
#include "platform/Digest.h"

std::string Sha256Hex(const Sha256Value& value) { return LowerHex(value); }

std::optional<Sha256Value> ParseSha256Hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Sha256Value value{};
  for (size_t i = 0; i < 64; ++i) {
    const char c = hex[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // The even digit comes first and is shifted up by the odd one: "a7" gives 0x0a, then 0xa7.
    value[i / 2] = static_cast<uint8_t>(value[i / 2] << 4 | digit);
  }
  return value;
}

std::string IndexPath(std::string_view sha256Hex) { return "store/index/" + std::string(sha256Hex) + ".idx"; }

std::optional<IndexRef> ReadIndexRef(std::span<const uint8_t> manifest, std::string& problem) {
  problem.clear();
  pugi::xml_document doc;
  // The list was read already; only the root's attributes matter here.
  if (!doc.load_buffer(manifest.data(), manifest.size(), pugi::parse_minimal)) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_attribute index = root.attribute(files_xml::kIndex), size = root.attribute(files_xml::kIndexSize),
                            sha = root.attribute(files_xml::kIndexSha256);
  if (!index && !size && !sha) return std::nullopt;
  if (!index || !size || !sha) {
    problem = "the update list names its chunk index without all of index, indexsize and indexsha256";
    return std::nullopt;
  }
  IndexRef ref;
  const std::optional<Sha256Value> hash = ParseSha256Hex(sha.value());
  if (!hash) {
    problem = "the update list's indexsha256 is not 64 lowercase hexadecimal digits";
    return std::nullopt;
  }
  ref.sha256 = *hash;
  ref.path = index.value();
  // Only one spelling of the path passes for a given hash, so the list cannot point the index
  // elsewhere.
  if (ref.path != IndexPath(Sha256Hex(ref.sha256))) {
    problem = "the update list's chunk index " + ref.path + " is not the store's name for its hash";
    return std::nullopt;
  }
  const std::string_view text = size.value();
  const auto r = std::from_chars(text.data(), text.data() + text.size(), ref.size);
  // from_chars stops at the first non-digit, so "12x" yields 12 without an error; only the end
  // pointer reveals the rest. Empty or overflowing text sets ec.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || ref.size == 0 || ref.size > kMaxIndexBytes) {
    problem = "the update list's chunk index size " + std::string(text) + " is not between 1 and " +
              std::to_string(kMaxIndexBytes) + " bytes";
    return std::nullopt;
  }
  return ref;
}
