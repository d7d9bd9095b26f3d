#pragma once
// Where each chunk of the files to update comes from: a copy kept by an
// earlier run (the resume area), the player's own files (the old file at a
// path cut by the publish rules, and the files the check found current,
// located through the index), or the server. Every local source is checked
// against the chunk's name before the plan counts on it.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunk/Index.h"
#include "manifest/File.h"

class GameFolder;
class ResumeArea;

// Bytes of a chunk found in a local file.
struct ChunkExtent {
  uint32_t file = 0;         // ChunkPlan::localFiles
  uint64_t fileOffset = 0;
  uint32_t chunkOffset = 0;
  uint32_t length = 0;
};

enum class ChunkHome : uint8_t { Fetch, Area, Local };

struct PlannedChunk {
  ChunkHome home = ChunkHome::Fetch;
  std::vector<ChunkExtent> extents;  // Local: covering the chunk, in chunk order
  uint32_t lastGroup = 0;            // after this group's commit the chunk is not needed
  // Local: where the installed index says an old copy holds it, not read
  // yet (the file built from it is checked whole).
  bool described = false;
};

struct ChunkPlan {
  std::vector<uint32_t> targets;        // the index file of each work-list entry, in list order
  std::unordered_map<uint32_t, PlannedChunk> chunks;  // by index chunk number
  std::vector<std::string> localFiles;  // game-folder paths ("/" separated) of the extents
  // Groups of consecutive targets: each fetches the chunks it is the first
  // to need, then its files are assembled and committed; the resume area
  // holds at most about one group's fetched bytes beyond what earlier runs left.
  std::vector<size_t> groupEnd;                   // end of each group in targets
  std::vector<std::vector<uint32_t>> groupFetch;  // chunks each group fetches
  uint64_t fetchBytes = 0;   // compressed bytes of the chunks to fetch
  uint64_t reusedBytes = 0;  // decoded bytes of the files' content already here
};

// The area's bytes one group aims at; a larger file makes a group alone.
inline constexpr uint64_t kGroupBytes = 256ull << 20;

// Plans the entries of list up to its end marker. False (nothing touched)
// when the index does not describe the list's entries (a path missing, a
// size that differs from the list's): the list is then served without it.
// Kept chunks the plan does not need are removed from the area; a local
// chunk that only a file about to be replaced holds, and that another file
// needs, is copied into the area first. seeds: game-folder paths of files
// the list no longer names but that are still here (moved or renamed
// away), cut by the publish rules like an old copy; they stay until the
// run ends. installed: the index of the list installed last, or null; an
// old copy or seed of the size it gives is taken as it describes it instead
// of being cut.
bool MakeChunkPlan(const Index& index, const WorkList& list, const GameFolder& folder, ResumeArea& area,
                   std::span<const std::string> seeds, const Index* installed, ChunkPlan& plan,
                   std::string& problem);
