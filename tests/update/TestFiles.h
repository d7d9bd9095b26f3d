#pragma once
// Small helpers for tests that need real files: a way to make the process
// work inside a folder, and MD5 texts (the folder: support/TempFiles.h).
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
#include "support/TempFiles.h"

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
