#include "controls/ALProgressBar.h"

#include <QPainter>

#include <algorithm>

#include "skin/BarGeometry.h"

namespace {

// Images are kept as 0xAARRGGBB words with straight (not premultiplied)
// alpha, so that a layer copied without blending keeps its colours exactly.
QImage Normalised(const QImage& image) {
  if (image.isNull()) return QImage();
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// The colours stay as they are; only the alpha goes (Qt's own conversion
// would blend semi-transparent pixels towards black).
QImage Opaque(const QImage& image) {
  QImage words = Normalised(image);
  if (words.isNull() || words.format() == QImage::Format_RGB32) return words;
  for (int y = 0; y < words.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(words.scanLine(y));
    for (int x = 0; x < words.width(); ++x) line[x] |= 0xff000000u;
  }
  words.reinterpretAsFormat(QImage::Format_RGB32);
  return words;
}

// Draws the image scaled into (left, top, right, bottom), blended by its
// alpha. Edges come from 64-bit arithmetic on 32-bit offsets; rectangles far
// outside int range are cut to the bitmap first, with the source cut to
// match, so the visible part looks the same as the whole drawn.
void DrawScaled(QPainter& painter, const QSize& target, const QImage& image, int64_t left, int64_t top, int64_t right,
                int64_t bottom) {
  if (image.isNull() || right <= left || bottom <= top) return;
  if (right <= 0 || bottom <= 0 || left >= target.width() || top >= target.height()) return;
  constexpr int64_t kSafe = int64_t{1} << 24;
  if (left > -kSafe && top > -kSafe && right < kSafe && bottom < kSafe) {
    painter.drawImage(QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                            static_cast<int>(bottom - top)),
                      image);
    return;
  }
  const double sx = static_cast<double>(image.width()) / static_cast<double>(right - left);
  const double sy = static_cast<double>(image.height()) / static_cast<double>(bottom - top);
  const int64_t cl = std::max<int64_t>(left, 0), ct = std::max<int64_t>(top, 0);
  const int64_t cr = std::min<int64_t>(right, target.width()), cb = std::min<int64_t>(bottom, target.height());
  const QRectF source(static_cast<double>(cl - left) * sx, static_cast<double>(ct - top) * sy,
                      static_cast<double>(cr - cl) * sx, static_cast<double>(cb - ct) * sy);
  painter.drawImage(QRectF(static_cast<double>(cl), static_cast<double>(ct), static_cast<double>(cr - cl),
                           static_cast<double>(cb - ct)),
                    image, source);
}

}  // namespace

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
  // The bitmap covers the whole control with opaque pixels.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
  Compose();
}

TALProgressBar::~TALProgressBar() = default;

void TALProgressBar::SetBackground(const QImage& image) {
  background_ = Opaque(image);
  resize(background_.size());
  Paint();
}

void TALProgressBar::SetBar(const QImage& image) {
  bar_ = Opaque(image);
  Paint();
}

void TALProgressBar::SetPeak(const QImage& image) {
  peak_ = Normalised(image);
  Paint();
}

void TALProgressBar::SetDecoration(const QImage& image) {
  decoration_ = Normalised(image);
  Paint();
}

void TALProgressBar::LoadDesignImages(const QImage& background, const QImage& bar, const QImage& peak,
                                      const QImage& decoration) {
  background_ = Normalised(background);
  bar_ = Normalised(bar);
  peak_ = Normalised(peak);
  decoration_ = Normalised(decoration);
  Paint();
}

void TALProgressBar::SetPeakX(int offset) { peakX_ = offset; Paint(); }
void TALProgressBar::SetPeakY(int offset) { peakY_ = offset; Paint(); }
void TALProgressBar::SetDecorX(int offset) { decorX_ = offset; Paint(); }
void TALProgressBar::SetDecorY(int offset) { decorY_ = offset; Paint(); }
void TALProgressBar::SetMin(int64_t value) { min_ = value; Paint(); }
void TALProgressBar::SetMax(int64_t value) { max_ = value; Paint(); }
void TALProgressBar::SetPosition(int64_t value) { position_ = value; Paint(); }
void TALProgressBar::SetProgressDirection(TProgressDirection direction) { direction_ = direction; Paint(); }

BarValues TALProgressBar::Values() const {
  return BarValues{width(), height(), min_, max_, position_, static_cast<int>(direction_), peakX_, peakY_};
}

int64_t TALProgressBar::FilledLength() const { return ::FilledLength(Values()); }

void TALProgressBar::Paint() {
  Compose();
  // Show exactly the bitmap just composed: at once when on screen, otherwise
  // whenever the control is next shown.
  if (isVisible()) {
    repaint();
  } else {
    update();
  }
}

void TALProgressBar::Compose() {
  const int w = width();
  const int h = height();
  if (bitmap_.size() != QSize(w, h)) bitmap_ = QImage(w, h, QImage::Format_RGB888);
  if (bitmap_.isNull()) return;
  // Where the background leaves gaps (smaller, or transparent from the
  // design) every paint starts from black, so the bar looks the same however
  // often it has been painted.
  bitmap_.fill(Qt::black);
  {
    QPainter painter(&bitmap_);
    if (!background_.isNull()) painter.drawImage(QPoint(0, 0), background_);
  }

  const BarLayout layout = LayoutBar(Values(), peak_.width(), peak_.height());
  if (layout.filled) {
    // A straight copy of the bar's colour bytes; only what the bar image
    // holds is copied.
    const int x0 = static_cast<int>(std::max<int64_t>(layout.fill.left, 0));
    const int x1 = static_cast<int>(std::min<int64_t>({layout.fill.right, w, bar_.width()}));
    const int y0 = static_cast<int>(std::max<int64_t>(layout.fill.top, 0));
    const int y1 = static_cast<int>(std::min<int64_t>({layout.fill.bottom, h, bar_.height()}));
    for (int y = y0; y < y1; ++y) {
      const auto* src = reinterpret_cast<const QRgb*>(bar_.constScanLine(y));
      uchar* dst = bitmap_.scanLine(y);
      for (int x = x0; x < x1; ++x) {
        dst[3 * x] = static_cast<uchar>(qRed(src[x]));
        dst[3 * x + 1] = static_cast<uchar>(qGreen(src[x]));
        dst[3 * x + 2] = static_cast<uchar>(qBlue(src[x]));
      }
    }
    if (layout.peak) {
      QPainter painter(&bitmap_);
      DrawScaled(painter, bitmap_.size(), peak_, layout.peakRect.left, layout.peakRect.top, layout.peakRect.right,
                 layout.peakRect.bottom);
    }
  }

  if (!decoration_.isNull()) {
    QPainter painter(&bitmap_);
    DrawScaled(painter, bitmap_.size(), decoration_, decorX_, decorY_, int64_t{decorX_} + decoration_.width(),
               int64_t{decorY_} + decoration_.height());
  }
}

void TALProgressBar::resizeEvent(QResizeEvent*) { Compose(); }

void TALProgressBar::paintEvent(QPaintEvent*) {
  if (bitmap_.size() != size()) Compose();
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), bitmap_);
}
