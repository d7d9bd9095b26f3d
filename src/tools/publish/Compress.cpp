#include "Compress.h"

#include <vector>

#include "FileOps.h"
#include "codec/Bz2Compress.h"
#include "codec/ParallelCompress.h"
#include "platform/Digest.h"
#include "platform/Files.h"

namespace {

constexpr size_t kPiece = 1 << 20;

// MD5 for every launcher, SHA-256 for those that verify signed manifests;
// both from the one read of the file.
class ContentDigests {
 public:
  ContentDigests() {
    if (!md5_.Init() || !sha256_.Init()) throw PublishError("cannot start the MD5 and SHA-256 digests");
  }
  void Update(const void* data, size_t size) {
    if (!md5_.Update(data, size) || !sha256_.Update(data, size)) throw PublishError("digest update failed");
  }
  void Finish(FileDigest& d) {
    if (!md5_.Final(d.md5) || !sha256_.Final(d.sha256)) throw PublishError("digest final failed");
  }

 private:
  Md5Digest md5_;
  Sha256Digest sha256_;
};

}  // namespace

FileDigest HashFile(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead) {
  UniqueFd in = OpenForReading(source);
  ContentDigests digests;
  FileDigest d;
  std::vector<char> piece(kPiece);
  while (size_t n = ReadSome(in, piece.data(), piece.size(), source)) {
    digests.Update(piece.data(), n);
    d.contentBytes += n;
    if (bytesRead) *bytesRead += n;
  }
  digests.Finish(d);
  return d;
}

FileDigest HashAndCompress(const std::filesystem::path& source, const std::filesystem::path& target,
                           uint64_t* compressedBytes, std::atomic<uint64_t>* bytesRead) {
  UniqueFd in = OpenForReading(source);
  DurableFile out;
  CreateBeside(out, target);
  const std::filesystem::path& temp = out.TemporaryPath();
  ContentDigests digests;
  Bz2Compressor bz(source);
  FileDigest d;
  uint64_t written = 0;
  auto sink = [&](const char* data, size_t size) {
    WriteAll(out.Fd(), data, size, temp);
    written += size;
  };
  if (const unsigned threads = ParallelCompressThreads(source)) {
    auto content = [&](const char* p, size_t n) {
      digests.Update(p, n);
      if (bytesRead) *bytesRead += n;
    };
    d.contentBytes = ParallelCompress(in, source, content, sink, threads);
  } else {
    std::vector<char> piece(kPiece);
    while (size_t n = ReadSome(in, piece.data(), piece.size(), source)) {
      digests.Update(piece.data(), n);
      d.contentBytes += n;
      bz.Feed(piece.data(), n, false, sink);
      if (bytesRead) *bytesRead += n;
    }
    bz.Feed(nullptr, 0, true, sink);
  }
  // Publish flushes the whole root once, before the lists name the file.
  int err = 0;
  if (!out.Close(err)) ThrowErrno("write", temp, err);
  if (!out.Commit(err)) ThrowErrno("replace", target, err);
  digests.Finish(d);
  *compressedBytes = written;
  return d;
}
