#pragma once
// Turns a game client folder into an update server folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct PublishOptions {
  std::filesystem::path client;  // the game client folder
  std::filesystem::path root;    // the server folder (created when missing)
  // Shell patterns (fnmatch without FNM_PATHNAME: "*" also matches "/")
  // matched against the path relative to the client folder, "/" separated.
  std::vector<std::string> critical, once;
  // The new launcher, published under selfName, or else under the name its
  // bundle records (packsmith make's output name).
  std::optional<std::filesystem::path> self;
  std::optional<std::string> selfName;
  // A signed list's --self launcher must carry one of the signing keys
  // unless this is set: publishing it turns signature checks off for players.
  bool selfDropsKeys = false;
  std::optional<std::filesystem::path> php;   // download.php to copy into the root
  unsigned jobs = 0;                          // compression threads; 0 = one per logical processor
  // --sign: Ed25519 private keys (PEM) that sign files.xml; none: unsigned.
  std::vector<std::filesystem::path> signKeys;
  std::optional<unsigned> expiresDays;  // --expires: days a signed manifest stays valid
  std::optional<std::string> deploymentName;       // --deployment-name, with --sign
  std::vector<std::filesystem::path> nextKeys;     // --next-key (public PEM), with --sign
  bool store = true;                    // write the chunk store (--no-store: not)
  std::optional<unsigned> prune;        // --prune [N]: keep the store objects of the last N publishes
  // Publish unsigned into a root whose list was signed (keyed launchers then
  // refuse every list until a signed one comes).
  bool allowUnsigned = false;
};

struct PublishSummary {
  size_t files = 0;  // entries of files.xml, the self entry included
  uint64_t contentBytes = 0, compressedBytes = 0;
  size_t changed = 0, unchanged = 0, removed = 0;
  size_t remade = 0;  // unchanged content whose .bz2 was made again
  bool phpCopied = false;
  // The chunk store (when written): chunks in the index, chunks and pack
  // bytes this run made, and what --prune removed.
  size_t storeChunks = 0, storeNewChunks = 0, prunedPacks = 0;
  uint64_t storeNewBytes = 0, prunedBytes = 0;
};

// Throws PublishError naming the file or folder at fault; files.xml is then
// the one of the previous run (or absent).
PublishSummary Publish(const PublishOptions& options);

// Why rel (a client path, "/" separated, as bytes on disk) cannot go into
// the manifest, or the empty text when it can.
std::string ManifestNameProblem(const std::string& rel);
