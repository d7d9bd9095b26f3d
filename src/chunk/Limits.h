#pragma once
// Bounds of the chunk store's index and chunks. An index is outside input
// (fetched from a server, or read back by publish), so every count and size
// it states is held to these before anything is allocated from it.
#include <cstdint>

inline constexpr uint64_t kMaxIndexBytes = 64ull << 20;
inline constexpr uint32_t kMaxPacks = 1u << 16;
inline constexpr uint32_t kMaxChunks = 1u << 20;
inline constexpr uint32_t kMaxFiles = 1u << 20;
inline constexpr uint32_t kMaxSlices = 1u << 22;
inline constexpr uint32_t kMaxPathBytes = 32u << 20;
inline constexpr uint32_t kMaxPathLength = 4095;
inline constexpr uint64_t kMaxPackBytes = 1ull << 32;

// Chunking parameters an index may state.
inline constexpr uint32_t kMinChunkFloor = 64;
inline constexpr uint32_t kMinAverageChunk = 1u << 8;
inline constexpr uint32_t kMaxAverageChunk = 1u << 22;
inline constexpr uint32_t kMaxChunkBytes = 4u << 20;

// The most a zstd frame of `contentBytes` may take: libzstd's own
// ZSTD_COMPRESSBOUND, spelled out so that the index reader needs no zstd.
constexpr uint64_t ZstdFrameBound(uint64_t contentBytes) {
  constexpr uint64_t k128K = 128u << 10;
  return contentBytes + (contentBytes >> 8) + (contentBytes < k128K ? (k128K - contentBytes) >> 11 : 0);
}
