/*
 * Wraps libbz2's streaming compressor: the constructor opens the stream, Feed pushes input through
 * a 1 MiB buffer to the sink, and the destructor releases it.
 */
#include "codec/Bz2Compress.h"

#include <bzlib.h>

#include <string>
#include <vector>

struct Bz2Compressor::Impl {
  std::filesystem::path source;
  // libbz2 keeps a pointer back to this struct, so it must not move once initialised; living
  // behind impl_ ensures that.
  bz_stream stream{};
  std::vector<char> buffer = std::vector<char>(size_t{1} << 20);

  [[noreturn]] void Fail(const char* call, int code) const {
    throw Bz2Error(std::string(call) + " failed with " + std::to_string(code) + " while compressing " +
                   source.string());
  }
};

Bz2Compressor::Bz2Compressor(const std::filesystem::path& source) : impl_(std::make_unique<Impl>()) {
  impl_->source = source;
  const int r = BZ2_bzCompressInit(&impl_->stream, 9, 0, 0);
  if (r != BZ_OK) impl_->Fail("BZ2_bzCompressInit", r);
}

Bz2Compressor::~Bz2Compressor() { BZ2_bzCompressEnd(&impl_->stream); }

void Bz2Compressor::Feed(const char* data, size_t size, bool finish, const ByteSink& out) {
  bz_stream& z = impl_->stream;
  std::vector<char>& buffer = impl_->buffer;
  z.next_in = const_cast<char*>(data);
  z.avail_in = static_cast<unsigned>(size);
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<unsigned>(buffer.size());
    const int r = BZ2_bzCompress(&z, finish ? BZ_FINISH : BZ_RUN);
    const bool ok = finish ? (r == BZ_FINISH_OK || r == BZ_STREAM_END) : r == BZ_RUN_OK;
    if (!ok) impl_->Fail("BZ2_bzCompress", r);
    const size_t produced = buffer.size() - z.avail_out;
    if (produced) out(buffer.data(), produced);
    // A plain feed ends once the input is taken, though output may still sit inside libbz2; a
    // finishing one loops until all of it is out.
    if (finish ? r == BZ_STREAM_END : z.avail_in == 0) return;
  }
}
