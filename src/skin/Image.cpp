/*
 * Cuts a rectangle out of an image, clamping both edges to the image first, so the result can be
 * smaller than asked for, or empty.
 */
#include "skin/Image.h"

#include <algorithm>

RgbaImage RgbaImage::Copy(int x, int y, int w, int h) const {
  // With x = -2 and w = 5 the copy holds columns 0 to 2.
  const int x0 = std::clamp(x, 0, std::max(width, 0)), y0 = std::clamp(y, 0, std::max(height, 0));
  const int x1 = std::clamp(x + w, x0, std::max(width, 0)), y1 = std::clamp(y + h, y0, std::max(height, 0));
  RgbaImage out(x1 - x0, y1 - y0, 0, hasAlpha);
  for (int row = y0; row < y1; ++row)
    std::copy_n(&pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(x0)], x1 - x0,
                &out.pixels[static_cast<size_t>(row - y0) * static_cast<size_t>(out.width)]);
  return out;
}
