#pragma once
// The chunk store's index as files.xml names it on its root element
// (index, indexsize, indexsha256: all three or none). A signed list covers
// the three, so the index fetched is the one the signer published when its
// bytes match them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Digest.h"

struct IndexRef {
  std::string path;     // "store/index/<hex>.idx", relative to the base address
  uint64_t size = 0;    // 1 .. the index bound
  Sha256Value sha256{};
};

// The root's reference, or nothing when the list names no index. A
// reference in any other form (one attribute of three, a path that is not
// the store's name for that hash, a size out of bounds) is nothing too, and
// problem says why: the list is then served the way it always was.
std::optional<IndexRef> ReadIndexRef(std::span<const uint8_t> manifest, std::string& problem);

// The store's name for the index with this SHA-256 (64 lowercase
// hexadecimal digits), relative to the base address.
std::string IndexPath(std::string_view sha256Hex);

// 64 lowercase hexadecimal digits.
std::string Sha256Hex(const Sha256Value& value);
// The value of 64 hexadecimal digits (lowercase only), or nothing.
std::optional<Sha256Value> ParseSha256Hex(std::string_view hex);
