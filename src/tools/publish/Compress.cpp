/*
 * Streams file content once through MD5 and SHA-256 together, handing each piece to an optional
 * extra sink and, when compressing, to a bzip2 encoder. HashFile and HashAndCompress read from
 * disk piece by piece; ReadContent, HashBytes and CompressBytes do the same work in separate steps
 * on content held in memory. Both compressing paths end in WriteCompressed, which renames its
 * temporary over the target only after the whole stream was written.
 */
#include "Compress.h"

#include <algorithm>
#include <vector>

#include "FileOps.h"
#include "codec/Bz2Compress.h"
#include "codec/ParallelCompress.h"
#include "platform/Digest.h"
#include "platform/Files.h"

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kSmallPiece = 64 << 10;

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
  // Ends both digests, so it comes once, after the last Update. It leaves d.contentBytes alone:
  // the callers count the bytes themselves.
  void Finish(FileDigest& d) {
    if (!md5_.Final(d.md5) || !sha256_.Final(d.sha256)) throw PublishError("digest final failed");
  }

 private:
  Md5Digest md5_;
  Sha256Digest sha256_;
};

// Writes target durably from the stream fill makes; returns its size.
template <class Fill>
uint64_t WriteCompressed(const std::filesystem::path& target, Fill&& fill) {
  DurableFile out;
  CreateBeside(out, target);
  const std::filesystem::path& temp = out.TemporaryPath();
  uint64_t written = 0;
  const ByteSink sink = [&](const char* data, size_t size) {
    WriteAll(out.Fd(), data, size, temp);
    written += size;
  };
  // An exception from fill leaves before Commit, so an existing target keeps its old content.
  fill(sink);
  // Publish flushes the whole root once, before the lists name the file.
  int err = 0;
  // Closing comes before the rename, so that a write error reported only at close still stops the
  // target from being replaced.
  if (!out.Close(err)) ThrowErrno("write", temp, err);
  if (!out.Commit(err)) ThrowErrno("replace", target, err);
  return written;
}

}  // namespace

FileDigest HashFile(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead, const ByteSink* also) {
  UniqueFd in = OpenForReading(source);
  ContentDigests digests;
  FileDigest d;
  std::vector<char> piece(kPiece);
  while (size_t n = ReadSome(in, piece.data(), piece.size(), source)) {
    digests.Update(piece.data(), n);
    if (also) (*also)(piece.data(), n);
    d.contentBytes += n;
    if (bytesRead) *bytesRead += n;
  }
  digests.Finish(d);
  return d;
}

FileDigest HashAndCompress(const std::filesystem::path& source, const std::filesystem::path& target,
                           uint64_t* compressedBytes, std::atomic<uint64_t>* bytesRead, const ByteSink* also) {
  UniqueFd in = OpenForReading(source);
  ContentDigests digests;
  FileDigest d;
  // Does not add to d.contentBytes: ParallelCompress returns the total, and the serial loop below
  // counts for itself. Counting here as well would double it.
  auto content = [&](const char* p, size_t n) {
    digests.Update(p, n);
    if (also) (*also)(p, n);
    if (bytesRead) *bytesRead += n;
  };
  *compressedBytes = WriteCompressed(target, [&](const ByteSink& sink) {
    // Zero threads selects the serial path below.
    if (const unsigned threads = ParallelCompressThreads(source)) {
      d.contentBytes = ParallelCompress(in, source, content, sink, threads);
      return;
    }
    Bz2Compressor bz(source);
    std::vector<char> piece(kPiece);
    while (size_t n = ReadSome(in, piece.data(), piece.size(), source)) {
      content(piece.data(), n);
      d.contentBytes += n;
      bz.Feed(piece.data(), n, false, sink);
    }
    // The closing call ends the bzip2 stream. An empty file never enters the loop and gets its
    // output from this call alone.
    bz.Feed(nullptr, 0, true, sink);
  });
  digests.Finish(d);
  return d;
}

std::vector<char> ReadContent(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead) {
  UniqueFd in = OpenForReading(source);
  std::vector<char> content;
  for (;;) {
    const size_t at = content.size();
    content.resize(at + kSmallPiece);
    const size_t n = ReadSome(in, content.data() + at, kSmallPiece, source);
    // Cuts the buffer back to what was read. With full reads, a 100 KiB file grows to 64 KiB, then
    // to 100 KiB, and the third read returns 0 and ends the loop.
    content.resize(at + n);
    if (bytesRead) *bytesRead += n;
    if (n == 0) return content;
  }
}

FileDigest HashBytes(std::span<const char> content) {
  ContentDigests digests;
  digests.Update(content.data(), content.size());
  FileDigest d;
  d.contentBytes = content.size();
  digests.Finish(d);
  return d;
}

uint64_t CompressBytes(std::span<const char> content, const std::filesystem::path& source,
                       const std::filesystem::path& target) {
  return WriteCompressed(target, [&](const ByteSink& sink) {
    Bz2Compressor bz(source);
    // Content of 2.5 MiB is fed as 1, 1 and 0.5 MiB; empty content goes straight to the closing
    // call.
    for (size_t at = 0; at < content.size(); at += kPiece)
      bz.Feed(content.data() + at, std::min(kPiece, content.size() - at), false, sink);
    bz.Feed(nullptr, 0, true, sink);
  });
}
