// TALProgressBar on real pixels: the filled length, the peak's rectangle, the
// four directions, the empty and full bar, extreme 64-bit values, and the
// difference between setter images and design images.
#include "controls/ALProgressBar.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "TestImages.h"

namespace {

constexpr QRgb kBack = 0xff102030;
constexpr QRgb kFill = 0xff40c040;
constexpr QRgb kPeak = 0xffff0000;
constexpr QRgb kDecor = 0xff0000ff;

QRgb At(const TALProgressBar& bar, int x, int y) { return bar.Composed().pixel(x, y); }

// Bounding box of the pixels of one colour, or an empty rectangle.
QRect Box(const QImage& image, QRgb colour) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == colour) box |= QRect(x, y, 1, 1);
  return box;
}

// A bar of w x h with a plain background, a plain full bar and (optionally)
// an opaque peak of pw x ph.
void Skin(TALProgressBar& bar, int w, int h, int pw = 0, int ph = 0) {
  bar.SetBackground(Solid(w, h, kBack));
  bar.SetBar(Solid(w, h, kFill));
  if (pw > 0) bar.SetPeak(Solid(pw, ph, kPeak));
}

TEST(ALProgressBar, NewBar) {
  TALProgressBar bar;
  EXPECT_EQ(bar.size(), QSize(200, 20));
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Direction(), pdLeftToRight);
  EXPECT_EQ(bar.Composed().format(), QImage::Format_RGB888);
  EXPECT_EQ(bar.Composed().size(), QSize(200, 20));
}

TEST(ALProgressBar, HalfOf661TruncatesTo330AndEveryPaintIsImmediate) {
  TALProgressBar bar;
  Skin(bar, 661, 18);
  bar.SetPosition(50);
  // No event loop has run: the setter composed at once.
  EXPECT_EQ(bar.FilledLength(), 330);
  EXPECT_EQ(Box(bar.Composed(), kFill), QRect(0, 0, 330, 18));
  EXPECT_EQ(At(bar, 330, 9), kBack);
}

TEST(ALProgressBar, PeakOf15x18WithOffsetMinusOneCoversFMinus8ToFPlus6) {
  TALProgressBar bar;
  Skin(bar, 661, 18, 15, 18);
  bar.SetPeakX(-1);
  bar.SetPosition(50);
  EXPECT_EQ(Box(bar.Composed(), kPeak), QRect(330 - 8, 0, 14, 18));
  EXPECT_EQ(At(bar, 321, 0), kFill);
  EXPECT_EQ(At(bar, 337, 0), kBack);
}

// Filled rectangle and peak rectangle for each direction: a 40 x 30 bar at 25
// of 0..100 (f = 10 across, 7 down), peak 9 x 7 with offsets (+2, +1), which
// are never mirrored.
struct DirectionCase {
  TProgressDirection direction;
  QRect filled;
  QRect peak;
};

TEST(ALProgressBar, Directions) {
  const std::vector<DirectionCase> cases = {
      // x: e - 4 + 2 .. e + 4 + 2; y: (30 - 7) / 2 + 1 = 12 .. (37) / 2 + 1 = 19
      {pdLeftToRight, QRect(0, 0, 10, 30), QRect(QPoint(8, 12), QPoint(15, 18))},
      {pdRightToLeft, QRect(30, 0, 10, 30), QRect(QPoint(28, 12), QPoint(35, 18))},
      // x: (40 - 9) / 2 + 2 = 17 .. (49) / 2 + 2 = 26; y: e - 3 + 1 .. e + 3 + 1
      {pdTopToBottom, QRect(0, 0, 40, 7), QRect(QPoint(17, 5), QPoint(25, 10))},
      {pdBottomToTop, QRect(0, 23, 40, 7), QRect(QPoint(17, 21), QPoint(25, 26))},
  };
  for (const DirectionCase& c : cases) {
    SCOPED_TRACE(c.direction);
    TALProgressBar bar;
    Skin(bar, 40, 30);
    bar.SetProgressDirection(c.direction);
    bar.SetPosition(25);
    EXPECT_EQ(Box(bar.Composed(), kFill), c.filled);
    EXPECT_EQ(Box(bar.Composed(), kBack) | c.filled, QRect(0, 0, 40, 30));
    bar.SetPeak(Solid(9, 7, kPeak));
    bar.SetPeakX(2);
    bar.SetPeakY(1);
    EXPECT_EQ(Box(bar.Composed(), kPeak), c.peak);
  }
}

TEST(ALProgressBar, PeakHalvesTruncateTowardZero) {
  // Peak wider than a vertical bar: (6 - 9) div 2 = -1, (9 + 6) div 2 = 7, so
  // the peak is squeezed into 8 columns, of which 0..5 are on the bar.
  TALProgressBar bar;
  Skin(bar, 6, 40, 9, 5);
  bar.SetProgressDirection(pdTopToBottom);
  bar.SetPosition(50);  // f = 20; rows 20 - 2 .. 20 + 2
  EXPECT_EQ(Box(bar.Composed(), kPeak), QRect(QPoint(0, 18), QPoint(5, 21)));
}

// Values for which the bar is empty (background and decoration only) or full
// (no peak).
struct LimitCase {
  const char* name;
  int64_t min, max, position;
  bool full;
};

TEST(ALProgressBar, EmptyAndFullBars) {
  const std::vector<LimitCase> cases = {
      {"at Min", 0, 100, 0, false},
      {"below Min", 0, 100, -5, false},
      {"Min equal to Max", 50, 50, 70, false},
      {"Min above Max", 10, 5, 7, false},
      {"at Max", 0, 100, 100, true},
      {"above Max", 0, 100, 1000, true},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TALProgressBar bar;
    Skin(bar, 30, 10, 5, 10);
    bar.SetDecoration(Solid(3, 2, kDecor));
    bar.SetDecorX(4);
    bar.SetDecorY(5);
    bar.SetMin(c.min);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    EXPECT_EQ(Box(bar.Composed(), c.full ? kFill : kBack) | QRect(4, 5, 3, 2), QRect(0, 0, 30, 10));
    EXPECT_TRUE(Box(bar.Composed(), kPeak).isEmpty());
    EXPECT_EQ(Box(bar.Composed(), kDecor), QRect(4, 5, 3, 2)) << "the decoration is drawn on top";
  }
}

TEST(ALProgressBar, PeakShowsWhileFilledLengthIsStillZero) {
  TALProgressBar bar;
  Skin(bar, 661, 18, 15, 18);
  bar.SetPeakX(-1);
  bar.SetMax(1000000);
  bar.SetPosition(1);
  EXPECT_EQ(bar.FilledLength(), 0);
  EXPECT_TRUE(Box(bar.Composed(), kFill).isEmpty());
  EXPECT_EQ(Box(bar.Composed(), kPeak), QRect(QPoint(0, 0), QPoint(5, 17))) << "centred on the start edge";
}

struct ExtremeCase {
  const char* name;
  int64_t min, max, position;
  int64_t filled;  // of 661
};

TEST(ALProgressBar, BarImageSmallerThanTheFillCopiesOnlyWhatItHolds) {
  TALProgressBar bar;
  bar.SetBackground(Solid(40, 10, kBack));
  bar.SetBar(Solid(12, 6, kFill));
  bar.SetPosition(100);
  EXPECT_EQ(Box(bar.Composed(), kFill), QRect(0, 0, 12, 6));
  bar.SetBar(QImage());
  EXPECT_EQ(Box(bar.Composed(), kBack), QRect(0, 0, 40, 10));
}

TEST(ALProgressBar, ExtremeValuesDoNotOverflow) {
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  const std::vector<ExtremeCase> cases = {
      {"half of the whole range", lo, hi, 0, 330},
      {"whole range, at Max", lo, hi, hi, 661},
      {"whole range, just above Min", lo, hi, lo + 1, 0},
      {"half of the positive range", 0, hi, hi / 2, 330},
      {"terabytes", 0, int64_t{5} << 40, int64_t{1} << 40, 132},
      {"huge span, far below Min", hi - 10, hi, lo, 0},
  };
  for (const ExtremeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TALProgressBar bar;
    Skin(bar, 661, 18);
    bar.SetMin(c.min);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    EXPECT_EQ(bar.FilledLength(), c.filled);
    EXPECT_EQ(Box(bar.Composed(), kFill), c.filled ? QRect(0, 0, int(c.filled), 18) : QRect());
  }
}

TEST(ALProgressBar, ExtremeOffsetsDrawNothingOutside) {
  TALProgressBar bar;
  Skin(bar, 60, 10, 5, 10);
  bar.SetDecoration(Solid(3, 3, kDecor));
  bar.SetPosition(50);
  for (int offset : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    bar.SetPeakX(offset);
    bar.SetPeakY(offset);
    bar.SetDecorX(offset);
    bar.SetDecorY(offset);
    EXPECT_TRUE(Box(bar.Composed(), kPeak).isEmpty());
    EXPECT_TRUE(Box(bar.Composed(), kDecor).isEmpty());
  }
}

TEST(ALProgressBar, SetterImagesLoseAlphaAndSizeTheControlDesignImagesDoNot) {
  const QImage halfBack = Solid(30, 10, qRgba(200, 100, 50, 128));
  const QImage clearBar = Solid(30, 10, qRgba(20, 240, 60, 0));
  const QImage halfPeak = Solid(4, 10, qRgba(250, 0, 0, 128));

  TALProgressBar set;
  set.SetBackground(halfBack);
  set.SetBar(clearBar);
  set.SetPeak(halfPeak);
  set.SetPosition(50);
  EXPECT_EQ(set.size(), QSize(30, 10));
  EXPECT_EQ(At(set, 29, 5), qRgb(200, 100, 50)) << "background opaque, colours unchanged";
  EXPECT_EQ(At(set, 0, 5), qRgb(20, 240, 60)) << "bar opaque, colours unchanged";
  const QRgb blended = At(set, 14, 5);  // half a red peak over the bar
  EXPECT_NEAR(qRed(blended), (250 + 20) / 2, 2);
  EXPECT_NEAR(qGreen(blended), 240 / 2, 2);

  TALProgressBar design;
  design.LoadDesignImages(halfBack, clearBar, halfPeak, QImage());
  design.SetPosition(10);  // f = 20 of 200
  EXPECT_EQ(design.size(), QSize(200, 20)) << "size unchanged";
  // Design images keep their alpha: the background blends over black; the
  // bar is still a plain copy of its colours.
  const QRgb back = At(design, 25, 5);
  EXPECT_NEAR(qRed(back), 100, 1);
  EXPECT_NEAR(qGreen(back), 50, 1);
  EXPECT_EQ(At(design, 0, 5), qRgb(20, 240, 60));
  EXPECT_EQ(At(design, 150, 15), qRgb(0, 0, 0)) << "outside the background";
  // Painting again does not blend the background over itself once more.
  design.SetPosition(5);
  design.SetPosition(10);
  EXPECT_EQ(At(design, 25, 5), back);
}

TEST(ALProgressBar, WidgetShowsExactlyTheComposedBitmap) {
  TALProgressBar bar;
  Skin(bar, 64, 12, 7, 12);
  bar.SetDecoration(Noise(10, 6, 3));
  bar.SetDecorX(20);
  bar.SetPosition(33);
  const QImage shown = bar.grab().toImage().convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(shown, bar.Composed());
  // A resize by the window recomposes at the new size.
  bar.resize(50, 12);
  EXPECT_EQ(bar.grab().toImage().size(), QSize(50, 12));
  EXPECT_EQ(bar.Composed().size(), QSize(50, 12));
}

}  // namespace
