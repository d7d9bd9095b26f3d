/*
 * Paints the artwork for buttons and progress bars pixel by pixel, then builds a fixed-size window
 * that shows those controls in chosen states. The constructor does nearly all the work: button
 * faces are packed into PNG strips and handed to the buttons, mouse events are sent to put two of
 * them in their states, and the bars receive their layers. After that, Tick only moves the bars,
 * and paintEvent only lays the background beneath the child widgets.
 */
#include "controls/GalleryScene.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSceneWidth = 760;
constexpr int kSceneHeight = 330;
// Ten steps of 66 plus one pixel, so the marks MakeBar puts at multiples of 66 are evenly spaced
// and the last multiple, 660, falls on the rim.
constexpr int kBarLength = 661;
constexpr int kBarThickness = 18;
constexpr int kColumnLength = 150;

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Linear blend: t = 0 gives from, t = 1 gives to, so Mix(30, 70, 0.5) is 50. The clamp keeps the
// result a valid colour channel.
int Mix(int from, int to, double t) { return std::clamp(static_cast<int>(std::lround(from + (to - from) * t)), 0, 255); }

// A pill with fully transparent corners and a half-transparent rim.
int PillAlpha(int x, int y, int w, int h) {
  constexpr double r = 10;
  // The nearest point of the rectangle inset by r; the distance to it rounds the corners. Both
  // sides must be at least 2 * r, or the clamp bounds cross. With h = 36, pixel (0, 0) is about
  // 13.4 away and transparent, while (0, 18) is 9.5 away and becomes rim.
  const double cx = std::clamp<double>(x + 0.5, r, w - r);
  const double cy = std::clamp<double>(y + 0.5, r, h - r);
  const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
  if (d > r) return 0;
  if (d > r - 1.5) return 128;
  return 255;
}

// Frame k of a button face: a base colour with a bright band sweeping across.
QImage Face(int variant, int k) {
  static const int bases[3][3] = {{40, 90, 160}, {200, 150, 40}, {120, 40, 40}};
  const int* base = bases[variant];
  const int w = GalleryScene::kButtonWidth, h = GalleryScene::kButtonHeight;
  // The band is 20 pixels wide on either side of its centre, which starts at -20, so frame 0 is
  // the plain face. Frame 48 would be at 178, just past the right edge, so the loop restarts
  // without a visible jump.
  const double centre = k * (w + 40.0) / GalleryScene::kFrames - 20.0;
  QImage face(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    const double shade = 1.0 - 0.4 * y / h;
    for (int x = 0; x < w; ++x) {
      const double band = std::max(0.0, 1.0 - std::abs(x - centre) / 20.0) * 0.7;
      face.setPixel(x, y, qRgba(Mix(static_cast<int>(base[0] * shade), 255, band),
                                Mix(static_cast<int>(base[1] * shade), 255, band),
                                Mix(static_cast<int>(base[2] * shade), 255, band), PillAlpha(x, y, w, h)));
    }
  }
  return face;
}

QImage Background() {
  QImage image(kSceneWidth, kSceneHeight, QImage::Format_RGB32);
  for (int y = 0; y < kSceneHeight; ++y) {
    const double t = static_cast<double>(y) / kSceneHeight;
    for (int x = 0; x < kSceneWidth; ++x) {
      const int stripe = ((x + y) / 16) % 2 ? 12 : 0;
      image.setPixel(x, y, qRgb(Mix(30, 70, t) + stripe, Mix(24, 55, t) + stripe, Mix(18, 40, t)));
    }
  }
  return image;
}

// The four layers of a bar, horizontal (length along x) or vertical.
struct BarImages {
  QImage background, bar, peak, decoration;
};

BarImages MakeBar(bool vertical) {
  const int w = vertical ? kBarThickness : kBarLength;
  const int h = vertical ? kColumnLength : kBarThickness;
  // QImage leaves new pixels uninitialised; the loops below write each pixel of all four layers.
  BarImages images{QImage(w, h, QImage::Format_RGB32), QImage(w, h, QImage::Format_RGB32),
                   QImage(vertical ? w : 15, vertical ? 15 : h, QImage::Format_ARGB32),
                   QImage(w, h, QImage::Format_ARGB32)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool rim = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      images.background.setPixel(x, y, rim ? qRgb(60, 60, 70) : qRgb(25, 25, 30));
      // Vertical bars measure from the bottom, so the gradient's far end is at the top whichever
      // way the bar fills.
      const double along = vertical ? 1.0 - static_cast<double>(y) / h : static_cast<double>(x) / w;
      const double across = vertical ? static_cast<double>(x) / w : static_cast<double>(y) / h;
      const double shade = 1.0 - 0.5 * std::abs(across - 0.5);
      images.bar.setPixel(x, y,
                          vertical ? qRgb(Mix(40, 160, along) * shade, Mix(90, 60, along) * shade, 200 * shade)
                                   : qRgb(Mix(30, 220, along) * shade, Mix(160, 200, along) * shade, 50 * shade));
      const int tick = vertical ? y % 15 : x % 66;
      const bool mark = tick == 0 && !rim && (vertical ? x > 3 && x < w - 4 : y > 3 && y < h - 4);
      images.decoration.setPixel(x, y, mark ? qRgba(255, 255, 255, 110) : qRgba(0, 0, 0, 0));
    }
  }
  const QImage& peak = images.peak;
  for (int y = 0; y < peak.height(); ++y) {
    for (int x = 0; x < peak.width(); ++x) {
      // The peak is 15 pixels long, centred on 7: alpha is 255 there and falls to 31 at both ends.
      const double d = vertical ? std::abs(y - 7) / 8.0 : std::abs(x - 7) / 8.0;
      images.peak.setPixel(x, y, qRgba(255, 250, 220, static_cast<int>(255 * std::max(0.0, 1.0 - d))));
    }
  }
  return images;
}

// Indexed by direction. The bars keep their default limits of 0 and 100, so these are percentages;
// Tick also uses them as starting phases.
constexpr int64_t kFrozenPositions[4] = {37, 62, 45, 80};

}  // namespace

QByteArray GalleryScene::StripPng(int variant) {
  QImage strip(kButtonWidth, kButtonHeight * kFrames, QImage::Format_ARGB32);
  QImage previous;
  for (int k = 0; k < kFrames; ++k) {
    const QImage frame = Face(variant, k);
    for (int y = 0; y < kButtonHeight; ++y) {
      auto* out = reinterpret_cast<QRgb*>(strip.scanLine(k * kButtonHeight + y));
      const auto* now = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      if (k == 0) {
        std::copy(now, now + kButtonWidth, out);
        continue;
      }
      // Later blocks carry only colour deltas; their alpha is never read.
      const auto* before = reinterpret_cast<const QRgb*>(previous.constScanLine(y));
      // XOR undoes itself: a channel going from 0x28 to 0x30 is stored as 0x18, and 0x28 ^ 0x18
      // gives 0x30 back. PNG is lossless, which this relies on, since one wrong bit would carry
      // into the later frames.
      for (int x = 0; x < kButtonWidth; ++x) out[x] = ((now[x] ^ before[x]) & 0x00ffffffu) | 0xff000000u;
    }
    // Keeps the whole frame, not its delta, because the next block is taken against real colours.
    previous = frame;
  }
  return Png(strip);
}

GalleryScene::GalleryScene(bool frozen, QWidget* parent)
    : QWidget(parent), background_(Background()), frozen_(frozen) {
  setWindowTitle("controls gallery");
  setFixedSize(kSceneWidth, kSceneHeight);

  static const char* const names[4] = {"EnabledBtn", "DisabledBtn", "DownBtn", "OverBtn"};
  const QByteArray up = StripPng(0), over = StripPng(1), down = StripPng(2);
  // The disabled picture is a single grey face, not a strip; its alpha is kept so the pill shape
  // stays.
  QImage grey = Face(0, 0);
  for (int y = 0; y < grey.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
    for (int x = 0; x < grey.width(); ++x) line[x] = qRgba(qGray(line[x]), qGray(line[x]), qGray(line[x]), qAlpha(line[x]));
  }
  const QByteArray disabled = Png(grey);
  for (int i = 0; i < 4; ++i) {
    // The scene, as Qt parent, deletes the buttons and bars; the arrays only point to them.
    TImgBtn* button = new TImgBtn(this);
    buttons[i] = button;
    button->setObjectName(names[i]);
    button->setGeometry(20 + i * 178, 20, kButtonWidth, kButtonHeight);
    button->SetAutoSize(true);
    // Size and frame count first: the strips are checked against them.
    button->SetFramesCount(kFrames);
    button->SetUpPictPng(up);
    button->SetOverPictPng(over);
    button->SetDownPictPng(down);
    button->SetDisPictPng(disabled);
    // An interval of 0 stops the timer, and the events sent below cannot restart it, so a frozen
    // button moves only by the explicit OnTimer calls.
    button->SetInterval(frozen ? 0 : 30);
  }
  // Only the disabled one: SetEnabled(true) would show the whole up strip
  // and, with AutoSize, make the button as tall as the strip until a tick.
  buttons[1]->SetEnabled(false);
  if (frozen) {
    // A fixed point of the animation: every button has ticked 17 times.
    for (TImgBtn* button : buttons)
      for (int k = 0; k < 17; ++k) button->OnTimer();
  }
  const QPointF inside(kButtonWidth / 2.0, kButtonHeight / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, inside, mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent runs the handler before returning, so events on the stack are fine. No release or
  // leave follows, which keeps the button held and the other hovered.
  QCoreApplication::sendEvent(buttons[2], &press);
  QEnterEvent enter(inside, inside, mapToGlobal(inside));
  QCoreApplication::sendEvent(buttons[3], &enter);

  const BarImages horizontal = MakeBar(false), vertical = MakeBar(true);
  static const QPoint places[4] = {{40, 80}, {40, 110}, {40, 150}, {80, 150}};
  for (int d = 0; d < 4; ++d) {
    TALProgressBar* bar = new TALProgressBar(this);
    bars[d] = bar;
    bar->setObjectName(QStringLiteral("Bar%1").arg(d));
    bar->move(places[d]);
    const BarImages& images = d < 2 ? horizontal : vertical;
    // The loop index is the enum value: 0 and 1 are horizontal, 2 and 3 vertical, matching the
    // choice of images above.
    bar->SetProgressDirection(static_cast<TProgressDirection>(d));
    // This also sizes the bar to its image, which is why only a position was set before.
    bar->SetBackground(images.background);
    bar->SetBar(images.bar);
    bar->SetPeak(images.peak);
    bar->SetDecoration(images.decoration);
    if (d < 2) bar->SetPeakX(-1);
    bar->SetPosition(kFrozenPositions[d]);
  }
}

// The remainder runs from 0 to 120, so positions stay within -10 to 110 and then wrap. Bar 3 moves
// 4 per tick: tick 1 gives 84 - 10 = 74, and tick 11 gives 124 % 121 - 10 = -7.
void GalleryScene::Tick() {
  if (frozen_) return;
  ++ticks_;
  // Each bar sweeps a little beyond both limits, at its own pace.
  for (int d = 0; d < 4; ++d) bars[d]->SetPosition((kFrozenPositions[d] + ticks_ * (d + 1)) % 121 - 10);
}

void GalleryScene::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), background_);
}
