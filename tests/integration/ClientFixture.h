#pragma once
// Game clients for the integration tests: an update server folder written
// the way publish writes one (one .bz2 per file, files.xml), with knobs for
// staging faults (a wrong hash, a missing .bz2), and temporary folders.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "support/Bzip2.h"
#include "support/TempFiles.h"

namespace fixture {

using ::Bunzip;
using ::Bz2;
using ::TempDir;

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string Md5Hex(const std::string& data) {
  Md5Digest digest;
  Md5Value md{};
  if (!digest.Init() || !digest.Update(data.data(), data.size()) || !digest.Final(md))
    throw std::runtime_error("MD5 failed");
  std::string hex;
  char b[3];
  for (size_t i = 0; i < md.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

inline std::string TimestampHex(double t) {
  uint64_t bits;
  std::memcpy(&bits, &t, 8);
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(bits));
  return b;
}

// Deterministic content of a given size.
inline std::string Content(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

struct Entry {
  std::string path;  // manifest form, "\" separators, UTF-8
  std::string content;
  double timestamp = 1.0;
  bool critical = false;
  std::optional<std::string> hash;  // instead of the content's MD5
  bool publishBz2 = true;           // false: the server lacks the file
  std::optional<int64_t> size;      // instead of the .bz2's size
  bool unpacked = false;            // write the decompressed size, as publish does
  bool executable = false;          // write exec="1"
};

inline Entry MakeEntry(std::string path, std::string content, double timestamp, bool critical = false) {
  Entry e;
  e.path = std::move(path);
  e.content = std::move(content);
  e.timestamp = timestamp;
  e.critical = critical;
  return e;
}

inline std::string XmlEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

inline fs::path FsPath(const std::string& manifestPath) {
  std::string p = manifestPath;
  for (auto& c : p)
    if (c == '\\') c = '/';
  return fs::path(p);
}

// Writes root/<path>.bz2 for every entry and root/files.xml; the self entry
// (path, content) first when given.
inline void Publish(const fs::path& root, const std::vector<Entry>& entries,
                    const std::optional<std::pair<std::string, std::string>>& self = std::nullopt) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  if (self) {
    const std::string bz = Bz2(self->second);
    WriteFile(root / FsPath(self->first + ".bz2"), bz);
    xml += "  <self path=\"" + XmlEscape(self->first) + "\" hash=\"" + Md5Hex(self->second) + "\" size=\"" +
           std::to_string(bz.size()) + "\"/>\n";
  }
  for (const Entry& e : entries) {
    const std::string bz = Bz2(e.content);
    if (e.publishBz2) WriteFile(root / FsPath(e.path + ".bz2"), bz);
    xml += std::string("  <") + (e.critical ? "critical" : "file") + " path=\"" + XmlEscape(e.path) + "\" hash=\"" +
           e.hash.value_or(Md5Hex(e.content)) + "\" size=\"" + std::to_string(e.size.value_or(static_cast<int64_t>(bz.size()))) + "\" timestamp=\"" +
           TimestampHex(e.timestamp) + "\"" + (e.unpacked ? " unpacked=\"" + std::to_string(e.content.size()) + "\"" : "") +
           (e.executable ? " exec=\"1\"" : "") + "/>\n";
  }
  WriteFile(root / "files.xml", xml + "</files>\n");
}

// The engine writes relative to the working folder: the game folder.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~CurrentDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

}  // namespace fixture
