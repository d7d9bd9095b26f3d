#pragma once
// bzip2 both ways with libbz2 itself, for tests that make or check .bz2
// files the way the bzip2 tool does.
#include <bzlib.h>

#include <stdexcept>
#include <string>

inline std::string Bz2(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                               0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 failed");
  out.resize(len);
  return out;
}

// The first stream's content; "<bad stream>" (never equal to what a test
// expects) when it is damaged or cut short.
inline std::string Bunzip(const std::string& compressed) {
  std::string out;
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return "<init failed>";
  s.next_in = const_cast<char*>(compressed.data());
  s.avail_in = static_cast<unsigned>(compressed.size());
  char buf[65536];
  int r;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    r = BZ2_bzDecompress(&s);
    out.append(buf, sizeof buf - s.avail_out);
  } while (r == BZ_OK && (s.avail_in > 0 || s.avail_out == 0));
  BZ2_bzDecompressEnd(&s);
  return r == BZ_STREAM_END ? out : "<bad stream>";
}
