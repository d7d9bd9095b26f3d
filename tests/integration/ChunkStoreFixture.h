/*
 * Turns a list of entries into pack files, an index and a files.xml that points to the index, and
 * serves such a folder over HTTP. WriteStore cuts the contents into chunks, stores equal chunks
 * once and describes a file as a run of slices, each a range of one chunk. It edits an existing
 * files.xml, so PublishListOnly or fixture::Publish has to run first. StaticNginx then serves the
 * root, and the log lines from Take tell a test which requests were made and what they cost in
 * bytes.
 */
#pragma once
// A chunk store beside a published server root, written by the store's
// own rules with the shared chunker, index writer and zstd codec (files of
// 256 KiB and more cut alone, smaller ones cut as one stream), and a static
// nginx that logs every request with the bytes it sent.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "TestServers.h"
#include "chunk/Chunker.h"
#include "chunk/Index.h"
#include "codec/Zstd.h"
#include "platform/Digest.h"

namespace chunkfix {

namespace fs = std::filesystem;

inline Sha256Bytes Sha(std::span<const uint8_t> b) {
  Sha256Digest d;
  Sha256Bytes out{};
  if (!d.Init() || !d.Update(b.data(), b.size()) || !d.Final(out)) throw std::runtime_error("SHA-256 failed");
  return out;
}
inline std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A file of exactly 262144 bytes is already cut alone, since the checks below use < and >=.
constexpr uint64_t kSmallFile = 256u << 10;

struct StoreInfo {
  std::string indexPath;  // relative to the root
  uint64_t packBytes = 0;
  std::vector<std::string> packs;  // relative paths
};

// Writes root/store for the entries (files.xml order) and names the index
// on files.xml's root (written by fixture::Publish before).
inline StoreInfo WriteStore(const fs::path& root, const std::vector<fixture::Entry>& entries,
                            uint64_t packLimit = 32u << 20) {
  Index index;
  index.params = kDefaultChunkParams;
  std::map<Sha256Bytes, uint32_t> known;
  std::vector<uint8_t> pack;
  ZstdCompressor zstd(3);
  StoreInfo info;
  auto flush = [&] {
    // A pack is named by the SHA-256 of its bytes, so it can be written only once it is complete.
    // With no frames waiting nothing is written, so no empty pack appears.
    if (pack.empty()) return;
    const Sha256Bytes name = Sha(pack);
    const std::string rel = "store/packs/" + HexOf(name) + ".pack";
    fixture::WriteFile(root / rel, std::string(pack.begin(), pack.end()));
    info.packs.push_back(rel);
    info.packBytes += pack.size();
    index.packs.push_back({name, pack.size()});
    pack.clear();
  };
  auto addChunk = [&](std::span<const uint8_t> bytes) -> uint32_t {
    const Sha256Bytes id = Sha(bytes);
    // Chunks are told apart by the hash of their uncompressed bytes: a repeat returns the first
    // one's number and adds nothing to the pack.
    if (auto it = known.find(id); it != known.end()) return it->second;
    std::vector<uint8_t> frame;
    zstd.Compress(bytes, frame);
    // Flushing before the frame is added keeps a frame whole within one pack; a frame larger than
    // packLimit gets a pack to itself. With a limit of 100 and 80 bytes waiting, a frame of 30
    // starts a new pack at offset 0.
    if (pack.size() + frame.size() > packLimit) flush();
    ChunkEntry c;
    c.id = id;
    // The open pack is not in index.packs yet, but the next flush gives it this number. Read
    // before the flush above, it would name the pack just closed.
    c.pack = static_cast<uint32_t>(index.packs.size());
    c.offset = pack.size();
    c.packedBytes = static_cast<uint32_t>(frame.size());
    c.bytes = static_cast<uint32_t>(bytes.size());
    pack.insert(pack.end(), frame.begin(), frame.end());
    index.chunks.push_back(c);
    known.emplace(id, static_cast<uint32_t>(index.chunks.size() - 1));
    return static_cast<uint32_t>(index.chunks.size() - 1);
  };
  // Records each chunk with its offset in data, because a repeated chunk has one number but
  // several positions. The loop relies on NextCut returning at least 1.
  auto cut = [&](const std::string& data, std::vector<std::pair<uint32_t, uint64_t>>& out) {
    for (size_t at = 0; at < data.size();) {
      const size_t n = NextCut(Bytes(data).subspan(at), index.params);
      out.emplace_back(addChunk(Bytes(data).subspan(at, n)), at);
      at += n;
    }
  };
  // The small files' stream first, so that file order can follow.
  std::string stream;
  std::vector<uint64_t> streamAt(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].content.size() < kSmallFile) {
      streamAt[i] = stream.size();
      stream += entries[i].content;
    }
  std::vector<std::pair<uint32_t, uint64_t>> streamChunks;  // chunk, stream offset
  cut(stream, streamChunks);
  for (size_t i = 0; i < entries.size(); ++i) {
    const fixture::Entry& e = entries[i];
    FileEntry f;
    f.path = e.path;
    f.size = e.content.size();
    f.firstSlice = static_cast<uint32_t>(index.slices.size());
    if (e.content.size() >= kSmallFile) {
      f.flags = kFileCutAlone;
      std::vector<std::pair<uint32_t, uint64_t>> own;
      cut(e.content, own);
      for (const auto& [c, at] : own) index.slices.push_back({c, 0, index.chunks[c].bytes});
    } else {
      // Slices hold an offset inside the chunk, then a length. A file at 100 to 400 of the stream,
      // over chunks at 0 to 250 and 250 to 600, gets {first, 100, 150} and {second, 0, 150}.
      const uint64_t a = streamAt[i], b = a + e.content.size();
      for (const auto& [c, at] : streamChunks) {
        const uint64_t end = at + index.chunks[c].bytes;
        if (end <= a || at >= b) continue;
        const uint64_t from = std::max(a, at), to = std::min(b, end);
        index.slices.push_back({c, static_cast<uint32_t>(from - at), static_cast<uint32_t>(to - from)});
      }
    }
    f.sliceCount = static_cast<uint32_t>(index.slices.size()) - f.firstSlice;
    index.files.push_back(f);
  }
  // The last pack is still in memory here, and its entry has to be in index.packs before
  // WriteIndex runs.
  flush();
  const std::vector<uint8_t> bytes = WriteIndex(index);
  const std::string hex = HexOf(Sha(bytes));
  info.indexPath = "store/index/" + hex + ".idx";
  fixture::WriteFile(root / info.indexPath, std::string(bytes.begin(), bytes.end()));
  std::string xml = fixture::ReadFile(root / "files.xml");
  const size_t at = xml.find("<files") + 6;
  xml.insert(at, " index=\"" + info.indexPath + "\" indexsize=\"" + std::to_string(bytes.size()) + "\" indexsha256=\"" +
                     hex + "\"");
  fixture::WriteFile(root / "files.xml", xml);
  return info;
}

// files.xml alone, as fixture::Publish writes it but without the .bz2 files
// (a store-only root: the chunk path never asks for them).
inline void PublishListOnly(const fs::path& root, const std::vector<fixture::Entry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  for (const fixture::Entry& e : entries)
    xml += "  <file path=\"" + fixture::XmlEscape(e.path) + "\" hash=\"" + fixture::Md5Hex(e.content) + "\" size=\"" +
           std::to_string(e.content.size() + 1) + "\" timestamp=\"" + fixture::TimestampHex(e.timestamp) +
           "\" unpacked=\"" + std::to_string(e.content.size()) + "\"/>\n";
  fixture::WriteFile(root / "files.xml", xml + "</files>\n");
}

// nginx serving root as static files (ranges, multipart ranges, kept-alive
// connections), logging "<status> <bytes sent> <request>" per request.
class StaticNginx {
 public:
  explicit StaticNginx(const fs::path& root) : port_(testsrv::FreePort()) {
    const fs::path conf = state_ / "nginx.conf";
    // "daemon off" keeps the started process running as nginx instead of a parent that exits at
    // once. The temp paths lie in state_, so nginx needs no writable folder of its installation.
    fixture::WriteFile(conf, "daemon off;\nworker_processes 1;\npid " + (state_ / "nginx.pid").string() +
                                 ";\nerror_log " + (state_ / "error.log").string() +
                                 " warn;\nevents { worker_connections 256; }\nhttp {\n"
                                 "  log_format sent '$status $bytes_sent $request';\n"
                                 "  access_log " + Log() + " sent;\n"
                                 "  client_body_temp_path " + state_.path().string() + ";\n"
                                 "  proxy_temp_path " + state_.path().string() + ";\n"
                                 "  fastcgi_temp_path " + state_.path().string() + ";\n"
                                 "  uwsgi_temp_path " + state_.path().string() + ";\n"
                                 "  scgi_temp_path " + state_.path().string() + ";\n"
                                 "  default_type application/octet-stream;\n"
                                 "  server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + root.string() +
                                 "; }\n}\n");
    child_ = std::make_unique<testsrv::ChildProcess>(
        std::vector<std::string>{"nginx", "-p", state_.path().string(), "-c", conf.string(), "-e",
                                 (state_ / "error.log").string()});
    testsrv::WaitForPort(port_, "nginx");
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  struct Line {
    int status = 0;
    // nginx's $bytes_sent counts the response headers as well as the body.
    uint64_t sent = 0;
    std::string request;
  };
  // The requests logged since the last call.
  std::vector<Line> Take() {
    std::vector<Line> all;
    std::ifstream in(Log());
    for (std::string line; std::getline(in, line);) {
      Line l;
      const size_t a = line.find(' '), b = line.find(' ', a + 1);
      // Only the first two spaces split the line: "206 1234 GET /a HTTP/1.1" gives a = 3 and b =
      // 8, and the request keeps its own spaces.
      if (a == std::string::npos || b == std::string::npos) continue;
      l.status = std::stoi(line.substr(0, a));
      l.sent = std::stoull(line.substr(a + 1, b - a - 1));
      l.request = line.substr(b + 1);
      all.push_back(l);
    }
    // The whole log is read again on each call and the lines already returned are skipped: with
    // seen_ at 3 and 5 lines parsed, the last 2 come back.
    std::vector<Line> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  std::string Log() const { return (state_ / "access.log").string(); }
  fixture::TempDir state_;
  uint16_t port_;
  // Declared after state_, so it is destroyed before the folder object that holds its
  // configuration and logs.
  std::unique_ptr<testsrv::ChildProcess> child_;
  size_t seen_ = 0;
};

}  // namespace chunkfix
