#include "window/Shape.h"

#include <QPainter>

QImage PremultiplyMulDiv(const QImage& image) {
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < src.height(); ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      const auto a = static_cast<uint8_t>(qAlpha(in[x]));
      o[x] = qRgba(MulDiv255(static_cast<uint8_t>(qRed(in[x])), a), MulDiv255(static_cast<uint8_t>(qGreen(in[x])), a),
                   MulDiv255(static_cast<uint8_t>(qBlue(in[x])), a), a);
    }
  }
  return out;
}

namespace {

// Horizontal runs of matching pixels, row by row: already in the y-x banded
// order QRegion::setRects wants, so a large mask costs one pass.
template <class Pred>
QRegion RegionOf(const QImage& image, Pred match) {
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  std::vector<QRect> runs;
  for (int y = 0; y < src.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    int x = 0;
    while (x < src.width()) {
      if (!match(qAlpha(row[x]))) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < src.width() && match(qAlpha(row[x]))) ++x;
      runs.emplace_back(start, y, x - start, 1);
    }
  }
  QRegion region;
  if (!runs.empty()) region.setRects(runs.data(), static_cast<int>(runs.size()));
  return region;
}

}  // namespace

QRegion OpaqueRegion(const QImage& image) {
  return RegionOf(image, [](int a) { return a > 0; });
}

QRegion TransparentRegion(const QImage& image) {
  return RegionOf(image, [](int a) { return a == 0; });
}

QRegion BuildWindowRegion(const QRect& panel1, const std::vector<ShapeControl>& controls) {
  QRegion r(panel1);
  for (const ShapeControl& c : controls) {
    if (!c.visible || c.name == QLatin1String("background")) continue;
    r = r.united(c.rect);
    // XOR with each transparent pixel one by one gives the same set as one
    // XOR with all of them: the pixels of one picture are distinct.
    if (c.kind == ControlKind::Button && !c.picture.isNull() && c.picture.hasAlphaChannel())
      r = r.xored(TransparentRegion(c.picture).translated(c.rect.topLeft()));
  }
  return r;
}

QImage BuildHitMask(const QSize& window, const std::vector<ShapeControl>& controls) {
  QImage mask(window, QImage::Format_Grayscale8);
  mask.fill(0);
  for (const ShapeControl& c : controls) {
    if (!c.visible || c.tag == 0 || c.kind == ControlKind::Button) continue;
    const QRect r = c.rect.intersected(mask.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::fill_n(mask.scanLine(y) + r.left(), r.width(), uchar(255));
  }
  return mask;
}

bool IsDragArea(const QImage& hitMask, const QPoint& p) {
  if (!hitMask.rect().contains(p)) return false;
  return hitMask.constScanLine(p.y())[p.x()] != 0;
}

QImage ColourKeyedOverWhite(const QImage& skin, const QSize& window) {
  QImage out(window, QImage::Format_ARGB32);
  out.fill(Qt::white);
  {
    QPainter p(&out);
    p.drawImage(0, 0, skin);
  }
  for (int y = 0; y < out.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu) row[x] = 0;
  }
  return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
