#include "Compress.h"

#include <bzlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "FileOps.h"
#include "platform/Digest.h"

namespace {

constexpr size_t kPiece = 1 << 20;

class Md5 {
 public:
  Md5() {
    if (!digest_.Init()) throw PublishError("cannot start an MD5 digest");
  }
  void Update(const void* data, size_t size) {
    if (!digest_.Update(data, size)) throw PublishError("MD5 digest update failed");
  }
  std::array<uint8_t, 16> Final() {
    std::array<uint8_t, 16> out{};
    if (!digest_.Final(out)) throw PublishError("MD5 digest final failed");
    return out;
  }

 private:
  Md5Digest digest_;
};

class Bz2Compressor {
 public:
  explicit Bz2Compressor(const std::filesystem::path& forFile) : file_(forFile) {
    const int r = BZ2_bzCompressInit(&stream_, 9, 0, 0);
    if (r != BZ_OK) Fail("BZ2_bzCompressInit", r);
  }
  ~Bz2Compressor() { BZ2_bzCompressEnd(&stream_); }
  Bz2Compressor(const Bz2Compressor&) = delete;
  Bz2Compressor& operator=(const Bz2Compressor&) = delete;

  // Feeds data (or, with finish, the end of the stream); out receives each
  // piece of compressed output.
  template <class Out>
  void Feed(const char* data, size_t size, bool finish, Out&& out) {
    stream_.next_in = const_cast<char*>(data);
    stream_.avail_in = static_cast<unsigned>(size);
    for (;;) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<unsigned>(buffer_.size());
      const int r = BZ2_bzCompress(&stream_, finish ? BZ_FINISH : BZ_RUN);
      const bool ok = finish ? (r == BZ_FINISH_OK || r == BZ_STREAM_END) : r == BZ_RUN_OK;
      if (!ok) Fail("BZ2_bzCompress", r);
      const size_t produced = buffer_.size() - stream_.avail_out;
      if (produced) out(buffer_.data(), produced);
      if (finish ? r == BZ_STREAM_END : stream_.avail_in == 0) return;
    }
  }

 private:
  [[noreturn]] void Fail(const char* call, int code) {
    throw PublishError(std::string(call) + " failed with " + std::to_string(code) + " while compressing " +
                       file_.string());
  }
  std::filesystem::path file_;
  bz_stream stream_{};
  std::vector<char> buffer_ = std::vector<char>(kPiece);
};

}  // namespace

FileDigest HashFile(const std::filesystem::path& source, std::atomic<uint64_t>* bytesRead) {
  UniqueFd in = OpenForReading(source);
  Md5 md5;
  FileDigest d;
  std::vector<char> piece(kPiece);
  while (size_t n = ReadSome(in.Get(), piece.data(), piece.size(), source)) {
    md5.Update(piece.data(), n);
    d.contentBytes += n;
    if (bytesRead) *bytesRead += n;
  }
  d.md5 = md5.Final();
  return d;
}

FileDigest HashAndCompress(const std::filesystem::path& source, const std::filesystem::path& target,
                           uint64_t* compressedBytes, std::atomic<uint64_t>* bytesRead) {
  UniqueFd in = OpenForReading(source);
  std::filesystem::path temp = target;
  temp += std::string(kTempSuffix);
  UniqueFd out = CreateForWriting(temp);
  try {
    Md5 md5;
    Bz2Compressor bz(source);
    FileDigest d;
    uint64_t written = 0;
    auto sink = [&](const char* data, size_t size) {
      WriteAll(out.Get(), data, size, temp);
      written += size;
    };
    std::vector<char> piece(kPiece);
    while (size_t n = ReadSome(in.Get(), piece.data(), piece.size(), source)) {
      md5.Update(piece.data(), n);
      d.contentBytes += n;
      bz.Feed(piece.data(), n, false, sink);
      if (bytesRead) *bytesRead += n;
    }
    bz.Feed(nullptr, 0, true, sink);
    if (!out.Reset()) ThrowErrno("write", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) ThrowErrno("replace", target, errno);
    d.md5 = md5.Final();
    *compressedBytes = written;
    return d;
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}
