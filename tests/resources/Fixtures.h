#pragma once
// Small helpers shared by the resources tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "resources/Settings.h"
#include "support/TempFiles.h"

inline void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plain (unscrambled) settings data from field texts; each field is
// length-prefixed UTF-16LE.
inline std::vector<uint8_t> PlainFields(const std::vector<std::u16string>& fields) {
  std::vector<uint8_t> out;
  for (const auto& f : fields) {
    out.push_back(static_cast<uint8_t>(f.size()));
    out.push_back(static_cast<uint8_t>(f.size() >> 8));
    for (char16_t c : f) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return out;
}

inline std::vector<uint8_t> Scrambled(std::vector<uint8_t> plain) {
  Scramble(plain);
  return plain;
}

// Bytes that look like a complete PNG stream to a chunk walker: signature,
// one private chunk carrying `tag`, and IEND (CRCs are not checked here).
inline std::vector<uint8_t> FakePng(const std::string& tag) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const std::string& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(n >> s));
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    for (int i = 0; i < 4; ++i) png.push_back(0);
  };
  chunk("teSt", tag);
  chunk("IEND", "");
  return png;
}
