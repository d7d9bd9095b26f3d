#pragma once
// The store's folders, the record of recent publishes and reading back the
// indexes publish wrote: shared by writing the store and by --prune.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chunk/Index.h"

inline const char kStoreFolder[] = "store";

std::filesystem::path PacksFolder(const std::filesystem::path& root);
std::filesystem::path IndexesFolder(const std::filesystem::path& root);
std::filesystem::path IndexFile(const std::filesystem::path& root, const std::string& hex);
std::filesystem::path PackFile(const std::filesystem::path& root, const Sha256Bytes& name);

bool IsIndexName(std::string_view hex);  // 64 lowercase hexadecimal digits

// SHA-256 of bytes; throws PublishError when the digest fails.
Sha256Bytes Sha256Of(std::span<const uint8_t> bytes);

// The recorded index names, oldest first. An absent record is empty; one
// that is not a list of index names throws PublishError naming it.
std::vector<std::string> ReadRecord(const std::filesystem::path& root);

// store/index/<hex>.idx read and checked (its bytes must hash to its name).
// Absent: nullopt. Unreadable or wrong: throws PublishError naming it.
std::optional<Index> LoadIndex(const std::filesystem::path& root, const std::string& hex);
