/*
 * Keeps a publish run's state under the server root: who holds the root, and which content the
 * .bz2 files were made from. RootLock::Take comes first, since it creates the state folder that
 * WriteCompressedRecords later writes into. ReadCompressedRecords returns what the previous run
 * stored, and StatCompressed gives the present identity of a file to compare with it. Reading is
 * lenient and falls back to empty results, while failures to lock throw.
 */
#include "ServerState.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "FileOps.h"
#include "manifest/ChunkIndexRef.h"
#include "platform/Files.h"
#include "platform/Process.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr char kHolderFile[] = "holder";
constexpr char kRecordFile[] = "compressed";
constexpr char kRecordHeader[] = "publish compressed v1";
constexpr uintmax_t kMaxRecordFileBytes = 256u << 20;

// The text a refused run shows about the holder. The host buffer starts with a fallback, which
// stays where gethostname is not compiled in.
std::string HolderText() {
  char host[256] = "this machine";
#ifndef _WIN32
  if (::gethostname(host, sizeof host) != 0) std::snprintf(host, sizeof host, "this machine");
  // gethostname may cut a long name without ending it, so the last byte is set here.
  host[sizeof host - 1] = '\0';
#endif
  const unsigned long pid = CurrentProcessId();
  const std::time_t now = std::time(nullptr);
  char when[32] = "";
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  return "process " + std::to_string(pid) + " on " + host + ", started " + when;
}

// Gives the empty text for a file that is missing, over the limit or cannot be opened. A read that
// stops early gives the part that was read.
std::string ReadSmallFile(const fs::path& path, uintmax_t limit) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return {};
  int err = 0;
  UniqueFd fd = OpenRegularFileForReading(path, err);
  if (!fd.Valid()) return {};
  std::string out(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const int64_t n = FileRead(fd, out.data() + got, out.size() - got, err);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

// The lock on the folder decides who may run, not the holder file. That file is read only after
// the lock was refused, so text left by an earlier run blocks nobody.
RootLock RootLock::Take(const fs::path& root) {
  const fs::path folder = root / kStateFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) ThrowErrno("create the folder", folder, ec.value());
  int err = 0;
  GameFolder lockFolder(PathToUtf8(folder), err);
  if (!lockFolder.Valid()) ThrowErrno("open the folder", folder, err);
  if (!lockFolder.TryLock(err)) {
    if (!IsLockedByOther(err)) ThrowErrno("lock", folder, err);
    std::string holder = ReadSmallFile(folder / kHolderFile, 4096);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
    throw PublishError("another publish is writing " + PathToUtf8(root) + " (" +
                       (holder.empty() ? std::string("its holder is not recorded") : holder) +
                       "); wait for it to finish");
  }
  // Written only once the lock is held, so a refused run cannot replace the holder's text with its
  // own.
  WriteFileAtomically(folder / kHolderFile, HolderText() + "\n");
  return RootLock(std::move(lockFolder));
}

std::optional<CompressedRecord> StatCompressed(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  // symlink_status does not follow links, so a symbolic link counts as not regular and gives
  // nullopt.
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  CompressedRecord r;
  r.bytes = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  r.modified = static_cast<int64_t>(modified.time_since_epoch().count());
#ifndef _WIN32
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) return std::nullopt;
  r.inode = static_cast<uint64_t>(s.st_ino);
#endif
  return r;
}

std::map<std::string, CompressedRecord> ReadCompressedRecords(const fs::path& root) {
  std::map<std::string, CompressedRecord> out;
  std::istringstream in(ReadSmallFile(root / kStateFolder / kRecordFile, kMaxRecordFileBytes));
  std::string line;
  if (!std::getline(in, line) || line != kRecordHeader) return out;
  // "<sha256> <bytes> <modified> <inode> <manifest path>": the path last,
  // as it may hold spaces (never a line feed: control characters are refused).
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sha;
    CompressedRecord r;
    long long modified = 0;
    unsigned long long bytes = 0, inode = 0;
    std::optional<Sha256Value> source;
    // get() takes exactly one space after the inode, so a path that itself begins with a space
    // keeps it.
    if (!(fields >> sha >> bytes >> modified >> inode) || fields.get() != ' ' || !(source = ParseSha256Hex(sha))) {
      out.clear();  // a damaged file: trust none of it
      return out;
    }
    r.sourceSha256 = *source;
    r.bytes = bytes;
    r.modified = modified;
    r.inode = inode;
    std::string path;
    std::getline(fields, path);
    if (!path.empty()) out[path] = r;
  }
  return out;
}

void WriteCompressedRecords(const fs::path& root, const std::map<std::string, CompressedRecord>& records) {
  std::string text = std::string(kRecordHeader) + "\n";
  for (const auto& [path, r] : records)
    text += Hex(r.sourceSha256) + " " + std::to_string(r.bytes) + " " + std::to_string(r.modified) + " " +
            std::to_string(r.inode) + " " + path + "\n";
  WriteFileAtomically(root / kStateFolder / kRecordFile, text);
}
