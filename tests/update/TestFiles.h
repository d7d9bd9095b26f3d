#pragma once
// Small helpers for tests that need real files: a temporary folder removed
// at the end, a way to make the process work inside it, and MD5 texts.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Digest.h"

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("launcher-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes content to rel (folders made as needed) and returns the full path.
  std::filesystem::path Write(const std::filesystem::path& rel, std::string_view content) const {
    const auto full = path_ / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
    return full;
  }

 private:
  std::filesystem::path path_;
};

// Makes folder the current directory for the guard's life (the engine reads
// manifest paths relative to it, as the launcher runs in the client folder).
class CurrentDirGuard {
 public:
  explicit CurrentDirGuard(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentDirGuard() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  CurrentDirGuard(const CurrentDirGuard&) = delete;
  CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

 private:
  std::filesystem::path previous_;
};

inline std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::array<uint8_t, 16> Md5Of(std::string_view data) {
  std::array<uint8_t, 16> out{};
  Md5Digest md5;
  if (!md5.Init() || !md5.Update(data.data(), data.size()) || !md5.Final(out)) throw std::runtime_error("MD5 failed");
  return out;
}

inline std::string HexOf(const std::array<uint8_t, 16>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::string Md5Hex(std::string_view data) { return HexOf(Md5Of(data)); }
