/*
 * Turns a span of bytes into one zstd frame and back, holding a libzstd context in each object so
 * that successive calls reuse it. Compression appends to the caller's vector; decompression fills
 * a span whose size the caller already knows. The decompressor tests the frame's shape and stated
 * size before it decodes anything. Failures that libzstd reports as error codes leave here as
 * ZstdError.
 */
#include "Zstd.h"

#include <algorithm>

#include <zstd.h>
#include <zstd_errors.h>

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// libzstd returns a size_t that is either a result or an encoded error, so a value must pass
// ZSTD_isError before it is used as a length.
void Check(size_t result, const char* what) {
  if (ZSTD_isError(result)) throw ZstdError(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

std::string N(unsigned long long v) { return std::to_string(v); }

}  // namespace

struct ZstdCompressor::Impl {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx;
};

ZstdCompressor::ZstdCompressor(int level) : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(ZSTD_createCCtx());
  if (!impl_->ctx) throw ZstdError("zstd: cannot make a compression context (out of memory)");
  // Tested here because libzstd does not refuse such levels: 0 selects its default and one above
  // the maximum is clamped to it.
  if (level < 1 || level > ZSTD_maxCLevel()) throw ZstdError("zstd: level " + std::to_string(level) + " is not 1 to " + std::to_string(ZSTD_maxCLevel()));
  Check(ZSTD_CCtx_setParameter(impl_->ctx.get(), ZSTD_c_compressionLevel, level), "set the level");
  Check(ZSTD_CCtx_setParameter(impl_->ctx.get(), ZSTD_c_checksumFlag, 0), "turn off the checksum");
  Check(ZSTD_CCtx_setParameter(impl_->ctx.get(), ZSTD_c_contentSizeFlag, 1), "turn on the content size");
}

ZstdCompressor::~ZstdCompressor() = default;
ZstdCompressor::ZstdCompressor(ZstdCompressor&&) noexcept = default;
ZstdCompressor& ZstdCompressor::operator=(ZstdCompressor&&) noexcept = default;

void ZstdCompressor::Compress(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  const size_t before = out.size();
  // ZSTD_compressBound is the worst case for one pass, so incompressible input fits too; the
  // vector is cut back to the real length afterwards.
  out.resize(before + ZSTD_compressBound(in.size()));
  const size_t n = ZSTD_compress2(impl_->ctx.get(), out.data() + before, out.size() - before, in.data(), in.size());
  if (ZSTD_isError(n)) {
    // Drops the added space before Check throws, so the caller's vector keeps its earlier length
    // and content.
    out.resize(before);
    Check(n, "compress");
  }
  out.resize(before + n);
}

struct ZstdDecompressor::Impl {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx;
};

ZstdDecompressor::ZstdDecompressor() : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(ZSTD_createDCtx());
  if (!impl_->ctx) throw ZstdError("zstd: cannot make a decompression context (out of memory)");
}

ZstdDecompressor::~ZstdDecompressor() = default;
ZstdDecompressor::ZstdDecompressor(ZstdDecompressor&&) noexcept = default;
ZstdDecompressor& ZstdDecompressor::operator=(ZstdDecompressor&&) noexcept = default;

void ZstdDecompressor::Decompress(std::span<const uint8_t> frame, std::span<uint8_t> out) {
  // One frame, nothing before or after it: a second frame (or a skippable
  // one) would be decoded too and must not slip in beside the named chunk.
  static const uint8_t kMagic[] = {0x28, 0xB5, 0x2F, 0xFD};  // ZSTD_MAGICNUMBER, little-endian
  // The length test comes first so that the four magic bytes can be read.
  if (frame.size() < 4 || !std::equal(kMagic, kMagic + 4, frame.begin()) ||
      ZSTD_getFrameContentSize(frame.data(), frame.size()) == ZSTD_CONTENTSIZE_ERROR)
    throw ZstdError("zstd: not a zstd frame");
  // Finds the frame's end from its block headers, without decoding the content.
  const size_t whole = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(whole)) throw ZstdError(std::string("zstd: an incomplete or corrupt frame: ") + ZSTD_getErrorName(whole));
  if (whole != frame.size())
    throw ZstdError("zstd: " + N(frame.size() - whole) + " bytes follow the frame");
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != out.size())
    throw ZstdError("zstd: the frame holds " + N(stated) + " bytes where " + N(out.size()) + " were stated");
  // One pass straight into out: libzstd stops with dstSize_tooSmall at the
  // first byte past out, however the frame was made.
  const size_t n = ZSTD_decompressDCtx(impl_->ctx.get(), out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) {
    if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall)
      throw ZstdError("zstd: the frame inflates past its stated size of " + N(out.size()) + " bytes");
    throw ZstdError(std::string("zstd: a corrupt frame: ") + ZSTD_getErrorName(n));
  }
  // A frame that states no size gets this far unchecked: one that decodes to 90 bytes for a
  // 100-byte span succeeds in libzstd and is refused here.
  if (n != out.size()) throw ZstdError("zstd: the frame holds " + N(n) + " bytes where " + N(out.size()) + " were stated");
}
