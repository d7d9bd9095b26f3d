/*
 * Makes test pictures in memory, either one flat colour or noise from a seed, and encodes a
 * picture as PNG bytes without touching the disk.
 */
#pragma once
// Small image helpers shared by the controls' tests.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <random>

inline QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

inline QImage Solid(int w, int h, QRgb colour, QImage::Format format = QImage::Format_ARGB32) {
  QImage image(w, h, format);
  image.fill(colour);
  return image;
}

// Random 0xAARRGGBB pixels; alpha random as well unless opaque.
inline QImage Noise(int w, int h, uint32_t seed, bool opaque = false) {
  std::mt19937 random(seed);
  QImage image(w, h, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Equal arguments give equal pixels, because the generator starts from the seed and fills row
    // by row. Format_RGB32 expects 0xff in the top byte.
    for (int x = 0; x < w; ++x) line[x] = opaque ? (random() | 0xff000000u) : static_cast<QRgb>(random());
  }
  return image;
}
