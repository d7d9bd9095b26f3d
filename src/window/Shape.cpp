/*
 * Converts between Qt's images, rectangles and regions and the plain buffers of the skin code,
 * which holds the actual pixel rules. Inputs become straight ARGB words, the skin function runs,
 * and its result is copied back into a Qt type. Premultiplied images need care, because some
 * results arrive already multiplied and others do not.
 */
#include "window/Shape.h"

#include <cstring>

RgbaImage ToRgba(const QImage& image) {
  if (image.isNull()) return RgbaImage();
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  // The alpha flag comes from the source image, since the converted copy has an alpha channel in
  // any case.
  RgbaImage out(src.width(), src.height(), 0, image.hasAlphaChannel());
  for (int y = 0; y < src.height(); ++y)
    std::memcpy(&out.pixels[static_cast<size_t>(y) * static_cast<size_t>(out.width)], src.constScanLine(y),
                static_cast<size_t>(out.width) * 4);
  return out;
}

QImage ToQImage(const RgbaImage& image) {
  if (image.null()) return QImage();
  QImage out(image.width, image.height, image.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(out.scanLine(y), &image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width)],
                static_cast<size_t>(image.width) * 4);
  return out;
}

QRegion ToRegion(const skin::PixelMask& mask) {
  std::vector<QRect> runs;
  for (const Rect& r : mask.Runs()) runs.emplace_back(r.left, r.top, r.width, r.height);
  QRegion region;
  // setRects does not sort or merge: the runs must already be ordered top to bottom, then left to
  // right, without overlaps.
  if (!runs.empty()) region.setRects(runs.data(), static_cast<int>(runs.size()));
  return region;
}

QImage PremultiplyMulDiv(const QImage& image) {
  QImage out = ToQImage(skin::Premultiply(ToRgba(image)));
  if (out.isNull()) return out;
  // The pixels are already multiplied, so only the format label changes; convertToFormat would
  // multiply them by alpha a second time.
  out.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  return out;
}

QRegion OpaqueRegion(const QImage& image) { return ToRegion(skin::OpaquePixels(ToRgba(image))); }

std::vector<skin::ShapeControl> ToSkin(const std::vector<ShapeControl>& controls) {
  std::vector<skin::ShapeControl> out;
  out.reserve(controls.size());
  for (const ShapeControl& c : controls)
    out.push_back(skin::ShapeControl{c.name.toStdString(), c.kind,
                                     Rect{c.rect.left(), c.rect.top(), c.rect.width(), c.rect.height()}, c.visible,
                                     c.tag, ToRgba(c.picture)});
  return out;
}

QRegion BuildWindowRegion(const QRect& panel1, const std::vector<ShapeControl>& controls) {
  return ToRegion(skin::BuildWindowRegion(Rect{panel1.left(), panel1.top(), panel1.width(), panel1.height()},
                                          ToSkin(controls)));
}

QImage BuildHitMask(const QSize& window, const std::vector<ShapeControl>& controls) {
  const skin::HitMask mask = skin::BuildHitMask(window.width(), window.height(), ToSkin(controls));
  QImage out(window, QImage::Format_Grayscale8);
  // Copied row by row because QImage pads each line to 4 bytes: a 301-pixel row takes 304 bytes
  // there but 301 in the mask.
  for (int y = 0; y < mask.height; ++y)
    std::memcpy(out.scanLine(y), &mask.bits[static_cast<size_t>(y) * static_cast<size_t>(mask.width)],
                static_cast<size_t>(mask.width));
  return out;
}

bool IsDragArea(const QImage& hitMask, const QPoint& p) {
  // Checked first because the scan line is read without bounds checks; a null mask has an empty
  // rectangle and gives false.
  if (!hitMask.rect().contains(p)) return false;
  return hitMask.constScanLine(p.y())[p.x()] != 0;
}

QImage ColourKeyedOverWhite(const QImage& skin, const QSize& window) {
  QImage out = ToQImage(skin::ColourKeyedOverWhite(ToRgba(skin), window.width(), window.height()));
  // Unlike in PremultiplyMulDiv, the pixels are still labelled as straight here, so a real
  // conversion does the multiplying.
  return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
