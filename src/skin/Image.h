#pragma once
// The pixel types both windows share: a decoded image as straight
// (non-premultiplied) 0xAARRGGBB words, and rectangles in window
// coordinates. The toolkits decode PNG into these (Qt on Linux, WIC on
// Windows) and draw from them; everything in between is plain arithmetic.
#include <cstddef>
#include <cstdint>
#include <vector>

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }    // exclusive
  int bottom() const { return top + height; }   // exclusive
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(int x, int y) const { return x >= left && x < right() && y >= top && y < bottom(); }
  bool operator==(const Rect&) const = default;
};

// A rectangle with 64-bit edges (left, top, right, bottom; right and bottom
// exclusive): the bar's geometry can lie far outside any window.
struct Rect64 {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect64&) const = default;
};

struct RgbaImage {
  int width = 0, height = 0;
  // Row after row, 0xAARRGGBB with straight alpha. An image without an
  // alpha channel holds 0xFF in every alpha byte.
  std::vector<uint32_t> pixels;
  // Whether the source carried an alpha channel (a PNG of colour type 4 or
  // 6, or one with a tRNS chunk); only such a face cuts the window's shape.
  bool hasAlpha = false;

  RgbaImage() = default;
  RgbaImage(int w, int h, uint32_t fill = 0, bool alpha = true)
      : width(w), height(h), pixels(static_cast<size_t>(w > 0 && h > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0), fill),
        hasAlpha(alpha) {}
  bool null() const { return width <= 0 || height <= 0; }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  // The top-left w x h pixels from (x, y), cut to the image.
  RgbaImage Copy(int x, int y, int w, int h) const;
  bool operator==(const RgbaImage&) const = default;
};

constexpr uint8_t AlphaOf(uint32_t p) { return static_cast<uint8_t>(p >> 24); }
constexpr uint8_t RedOf(uint32_t p) { return static_cast<uint8_t>(p >> 16); }
constexpr uint8_t GreenOf(uint32_t p) { return static_cast<uint8_t>(p >> 8); }
constexpr uint8_t BlueOf(uint32_t p) { return static_cast<uint8_t>(p); }
constexpr uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}
