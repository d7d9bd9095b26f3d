// The parallel bzip2 decoder against sequential libbz2 on arbitrary input:
// the first byte picks the size of the pieces the input arrives in (and
// whether the consumer takes one stream only), the rest is the input. Every
// call the two consumers get must be the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/codec/Bz2Reference.h"
#include "codec/ParallelBz2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + (data[0] & 0x7f) * 13u;
  const size_t lastAfter = data[0] & 0x80 ? 1 : 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  bz2ref::Recorder expected(lastAfter), got(lastAfter);
  bz2ref::SequentialBz2 sequential(expected);
  // A small block limit sends long regions through the sequential take-over
  // too.
  ParallelBz2Decoder parallel(got, 2, data[0] & 1 ? 64 : ParallelBz2Decoder::kMaxBlockBytes);
  const auto want = bz2ref::Run(sequential, expected, input, {piece});
  if (bz2ref::Run(parallel, got, input, {piece}) != want) std::abort();
  return 0;
}
