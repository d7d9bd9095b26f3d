// Decodes a .bz2 file the way a download does (16 KiB pieces, the output
// hashed with MD5 and written to a file) with the parallel decoder, or with
// sequential libbz2 when the third argument is "sequential". Prints the MD5
// of the output, like md5sum.
#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/codec/Bz2Reference.h"
#include "platform/Digest.h"
#include "codec/ParallelBz2.h"

namespace {

class HashAndWrite : public Bz2Consumer {
 public:
  explicit HashAndWrite(int fd) : fd_(fd) { digest_.Init(); }
  bool Data(const char* data, size_t n) override {
    digest_.Update(data, n);
    while (n > 0) {
      const ssize_t r = ::write(fd_, data, n);
      if (r <= 0) return false;
      data += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  Next StreamEnd(uint64_t) override { return Next::Continue; }
  void Error(int code, uint64_t position, uint64_t) override {
    std::fprintf(stderr, "bzip2 error %d at %llu\n", code, static_cast<unsigned long long>(position));
  }
  std::string Hex() {
    std::array<uint8_t, 16> md{};
    digest_.Final(md);
    std::string s;
    char b[3];
    for (uint8_t c : md) {
      std::snprintf(b, sizeof b, "%02x", c);
      s += b;
    }
    return s;
  }

 private:
  int fd_;
  Md5Digest digest_;
};

template <class Decoder>
bool Run(Decoder& d, int in) {
  std::vector<char> piece(16384);
  for (;;) {
    const ssize_t n = ::read(in, piece.data(), piece.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!d.Feed(piece.data(), static_cast<size_t>(n))) return false;
  }
  return d.Finish() == ParallelBz2Decoder::Outcome::Complete;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bz2_decode_bench <in.bz2> <out> [sequential]\n");
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::perror("open");
    return 1;
  }
  HashAndWrite sink(out);
  bool ok;
  if (argc > 3 && std::strcmp(argv[3], "sequential") == 0) {
    bz2ref::SequentialBz2 d(sink);
    ok = Run(d, in);
  } else {
    ParallelBz2Decoder d(sink);
    ok = Run(d, in);
  }
  std::printf("%s  -\n", sink.Hex().c_str());
  ::close(in);
  return ::close(out) == 0 && ok ? 0 : 1;
}
