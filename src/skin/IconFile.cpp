#include "skin/IconFile.h"

#include <algorithm>
#include <stdexcept>

namespace skin {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One pixel of the target: the average over the source box [x0, x1) x
// [y0, y1), colour weighted by alpha.
uint32_t Average(const RgbaImage& src, int x0, int x1, int y0, int y1) {
  uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t p = src.at(x, y);
      const uint32_t pa = AlphaOf(p);
      a += pa;
      r += uint64_t{RedOf(p)} * pa;
      g += uint64_t{GreenOf(p)} * pa;
      b += uint64_t{BlueOf(p)} * pa;
      ++n;
    }
  if (n == 0 || a == 0) return 0;
  const auto div = [](uint64_t v, uint64_t d) { return static_cast<uint8_t>((v + d / 2) / d); };
  return Argb(div(a, n), div(r, a), div(g, a), div(b, a));
}

}  // namespace

RgbaImage FitIcon(const RgbaImage& image, int size) {
  if (image.null() || size <= 0) return {};
  // The longer side becomes size; the shorter keeps the aspect, at least 1.
  const int w = image.width >= image.height ? size : std::max(1, static_cast<int>(int64_t{size} * image.width / image.height));
  const int h = image.height >= image.width ? size : std::max(1, static_cast<int>(int64_t{size} * image.height / image.width));
  RgbaImage out(size, size, 0, true);
  const int ox = (size - w) / 2, oy = (size - h) / 2;
  for (int ty = 0; ty < h; ++ty) {
    const int y0 = static_cast<int>(int64_t{ty} * image.height / h);
    const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{ty + 1} * image.height / h));
    for (int tx = 0; tx < w; ++tx) {
      const int x0 = static_cast<int>(int64_t{tx} * image.width / w);
      const int x1 = std::max(x0 + 1, static_cast<int>(int64_t{tx + 1} * image.width / w));
      out.at(ox + tx, oy + ty) = Average(image, x0, x1, y0, y1);
    }
  }
  return out;
}

std::vector<uint8_t> IcoFile(std::span<const RgbaImage> images) {
  std::vector<uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // icon
  Put16(out, static_cast<uint32_t>(images.size()));
  std::vector<std::vector<uint8_t>> bodies;
  for (const RgbaImage& image : images) {
    if (image.width != image.height || image.width < 1 || image.width > 256)
      throw std::invalid_argument("an icon image must be square, 1 to 256 pixels");
    const int n = image.width;
    std::vector<uint8_t> body;
    // BITMAPINFOHEADER: the height counts the colour and the mask bitmaps.
    Put32(body, 40);
    Put32(body, static_cast<uint32_t>(n));
    Put32(body, static_cast<uint32_t>(2 * n));
    Put16(body, 1);
    Put16(body, 32);
    for (int i = 0; i < 6; ++i) Put32(body, 0);
    // Colour rows bottom-up as blue, green, red, alpha; then the mask rows,
    // one bit a pixel, each row padded to 32 bits.
    for (int y = n - 1; y >= 0; --y)
      for (int x = 0; x < n; ++x) {
        const uint32_t p = image.at(x, y);
        body.insert(body.end(), {BlueOf(p), GreenOf(p), RedOf(p), AlphaOf(p)});
      }
    const size_t rowBytes = static_cast<size_t>((n + 31) / 32) * 4;
    for (int y = n - 1; y >= 0; --y) {
      std::vector<uint8_t> row(rowBytes, 0);
      for (int x = 0; x < n; ++x)
        if (AlphaOf(image.at(x, y)) == 0) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      body.insert(body.end(), row.begin(), row.end());
    }
    bodies.push_back(std::move(body));
  }
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int n = images[i].width;
    out.push_back(static_cast<uint8_t>(n % 256));  // 0 means 256
    out.push_back(static_cast<uint8_t>(n % 256));
    out.push_back(0);  // no palette
    out.push_back(0);
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, static_cast<uint32_t>(bodies[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  for (const auto& body : bodies) out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace skin
