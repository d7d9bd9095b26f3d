// The skinned controls' toolkit-free parts: the image button's frame strips
// and the progress bar's geometry and composition.
#include <gtest/gtest.h>

#include <limits>

#include "skin/BarGeometry.h"
#include "skin/FrameStrip.h"

namespace {

std::vector<uint8_t> PngHeader(uint8_t bitDepth, uint8_t colourType) {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
          0, 0, 0, 1, 0, 0, 0, 1, bitDepth, colourType, 0, 0, 0};
}

TEST(FrameStrip, TruecolourIsReadFromTheHeader) {
  EXPECT_TRUE(IsTruecolour8Png(PngHeader(8, 6)));
  EXPECT_TRUE(IsTruecolour8Png(PngHeader(8, 2)));
  EXPECT_FALSE(IsTruecolour8Png(PngHeader(8, 3)));   // palette
  EXPECT_FALSE(IsTruecolour8Png(PngHeader(16, 6)));  // 16-bit samples
  EXPECT_FALSE(IsTruecolour8Png(PngHeader(8, 0)));   // grey
  std::vector<uint8_t> cut = PngHeader(8, 6);
  cut.resize(25);
  EXPECT_FALSE(IsTruecolour8Png(cut));
}

TEST(FrameStrip, Verdicts) {
  struct Case {
    StripPicture p;
    int w, h;
    uint32_t frames;
    StripVerdict verdict;
  } cases[] = {
      {{0, 0, false, false}, 9, 4, 3, StripVerdict::NoFrames},       // no picture
      {{9, 4, true, true}, 9, 4, 3, StripVerdict::NoFrames},         // the button's size, even with 3 frames
      {{9, 12, false, false}, 9, 4, 3, StripVerdict::NoFrames},      // not a PNG
      {{9, 12, true, true}, 9, 4, 3, StripVerdict::Frames},
      {{9, 12, true, false}, 9, 4, 3, StripVerdict::Mismatch},       // palette or grey strip
      {{9, 13, true, true}, 9, 4, 3, StripVerdict::Mismatch},
      {{8, 12, true, true}, 9, 4, 3, StripVerdict::Mismatch},
      {{9, 4, true, true}, 9, 2, 1, StripVerdict::Mismatch},         // one frame of another size
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeStrip(c.p, c.w, c.h, c.frames), c.verdict) << c.p.width << "x" << c.p.height;

  const StripMessage m = MismatchMessage("StartBtn", StripPicture{160, 1700, true, true}, 158, 36, 48);
  EXPECT_EQ(m.text, u"Wymiarowości się nie zgadzają w \"StartBtn\".");
  EXPECT_EQ(m.caption, u"160x1700; 158x1728");
}

TEST(FrameStrip, FrameKIsTheXorOfBlocksUpToKWithBlockZerosAlpha) {
  constexpr int w = 2, h = 2;
  constexpr uint32_t n = 4;
  RgbaImage strip(w, h * n, 0, true);
  for (int y = 0; y < h * static_cast<int>(n); ++y)
    for (int x = 0; x < w; ++x)
      strip.at(x, y) = Argb(static_cast<uint8_t>(y < h ? 10 * (x + 1) : 99), static_cast<uint8_t>(7 * y + x),
                            static_cast<uint8_t>(3 * y), static_cast<uint8_t>(x * 40 + y));
  const std::vector<RgbaImage> frames = DecodeFrames(strip, w, h, n);
  ASSERT_EQ(frames.size(), n);
  for (uint32_t k = 0; k < n; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t colour = 0;
        for (uint32_t b = 0; b <= k; ++b) colour ^= strip.at(x, static_cast<int>(b) * h + y) & 0xFFFFFFu;
        EXPECT_EQ(frames[k].at(x, y), (strip.at(x, y) & 0xFF000000u) | colour) << k << " " << x << "," << y;
      }
  EXPECT_TRUE(DecodeFrames(strip, w, h, n + 1).empty());  // not a strip of that many
  EXPECT_TRUE(IsMultiFrameStrip(2, 8, 2, 2, 4));
  EXPECT_FALSE(IsMultiFrameStrip(2, 2, 2, 2, 1));
  EXPECT_FALSE(IsMultiFrameStrip(2, 6, 2, 2, 4));
}

TEST(FrameStrip, PngSizeFromTheHeaderOnly) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0,    0,   1,   2,   0,    0,    0,    70,   8, 6};
  const std::optional<PngDimensions> size = PngSize(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 258);
  EXPECT_EQ(size->height, 70);
  png[19] = 0;
  png[18] = 0;
  EXPECT_FALSE(PngSize(png));  // zero wide
  png[1] = 'J';
  EXPECT_FALSE(PngSize(png));  // no PNG
  EXPECT_FALSE(PngSize(std::vector<uint8_t>(png.begin(), png.begin() + 20)));
}

TEST(BarGeometry, FillAndPeakRectangles) {
  struct Case {
    BarValues v;
    int pw, ph;
    BarLayout layout;
  } cases[] = {
      // 330.5 truncates; the peak 15 x 18 with offset -1 covers f-8 .. f+6.
      {{661, 18, 0, 100, 50, kLeftToRight, -1, 0}, 15, 18, {true, {0, 0, 330, 18}, true, {322, 0, 336, 18}}},
      {{661, 18, 0, 100, 50, kRightToLeft, -1, 0}, 15, 18, {true, {331, 0, 661, 18}, true, {323, 0, 337, 18}}},
      {{20, 100, 0, 100, 25, kBottomToTop, 0, 2}, 6, 5, {true, {0, 75, 20, 100}, true, {7, 75, 13, 79}}},
      {{20, 100, 0, 100, 25, kTopToBottom, 0, 0}, 6, 5, {true, {0, 0, 20, 25}, true, {7, 23, 13, 27}}},
      // Full, or beyond: the whole bar, no peak.
      {{661, 18, 0, 100, 100, kLeftToRight, 0, 0}, 15, 18, {true, {0, 0, 661, 18}, false, {}}},
      {{661, 18, 0, 100, 500, kLeftToRight, 0, 0}, 15, 18, {true, {0, 0, 661, 18}, false, {}}},
      // Empty: position at min, or min equal to max.
      {{661, 18, 0, 100, 0, kLeftToRight, 0, 0}, 15, 18, {}},
      {{661, 18, 5, 5, 9, kLeftToRight, 0, 0}, 15, 18, {}},
      // f is 0 while P > m: no bar, the peak on the start edge; -15 div 2 is -7.
      {{661, 18, 0, 1000000, 1, kLeftToRight, 0, 0}, 15, 18, {true, {0, 0, 0, 18}, true, {-7, 0, 7, 18}}},
      // No peak image.
      {{10, 10, 0, 10, 5, kLeftToRight, 0, 0}, 0, 0, {true, {0, 0, 5, 10}, false, {}}},
  };
  for (const Case& c : cases) {
    const BarLayout l = LayoutBar(c.v, c.pw, c.ph);
    EXPECT_EQ(l.filled, c.layout.filled) << c.v.position;
    EXPECT_EQ(l.fill, c.layout.fill) << c.v.position << " dir " << c.v.direction;
    EXPECT_EQ(l.peak, c.layout.peak) << c.v.position;
    if (c.layout.peak) {
      EXPECT_EQ(l.peakRect, c.layout.peakRect) << c.v.position << " dir " << c.v.direction;
    }
  }
  // Extreme limits: no overflow in the product.
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(FilledLength(BarValues{661, 18, lo, hi, 0, kLeftToRight, 0, 0}), 330);
  EXPECT_EQ(FilledLength(BarValues{661, 18, lo, hi, hi - 1, kLeftToRight, 0, 0}), 660);
}

TEST(BarGeometry, ComposeDrawsTheLayersInOrder) {
  constexpr uint32_t back = 0xFF102030u, fill = 0xFF40C040u, peak = 0xFFFF0000u;
  const RgbaImage background(10, 4, back, false), bar(10, 4, fill, false), peakImage(2, 4, peak, true);
  RgbaImage decoration(1, 1, 0x800000FFu, true);  // half blue
  RgbaImage bitmap;
  ComposeBar(bitmap, BarValues{10, 4, 0, 10, 5, kLeftToRight, 0, 0}, background, bar, peakImage, decoration, 9, 0);
  ASSERT_EQ(bitmap.width, 10);
  ASSERT_EQ(bitmap.height, 4);
  EXPECT_EQ(bitmap.at(0, 0), fill);
  EXPECT_EQ(bitmap.at(3, 2), fill);
  EXPECT_EQ(bitmap.at(4, 2), peak);  // the peak covers 4 .. 5
  EXPECT_EQ(bitmap.at(5, 2), peak);
  EXPECT_EQ(bitmap.at(6, 2), back);
  EXPECT_EQ(bitmap.at(9, 1), back);
  EXPECT_EQ(bitmap.at(9, 0), BlendOver(back, 0x800000FFu));
  EXPECT_EQ(BlueOf(bitmap.at(9, 0)), (255 * 128 + 0x30 * 127 + 127) / 255);

  // A background smaller than the control leaves black; a bar image smaller
  // than the fill copies only what it holds.
  ComposeBar(bitmap, BarValues{10, 4, 0, 10, 10, kLeftToRight, 0, 0}, RgbaImage(5, 4, back, false),
             RgbaImage(3, 4, fill, false), RgbaImage(), RgbaImage(), 0, 0);
  EXPECT_EQ(bitmap.at(2, 0), fill);
  EXPECT_EQ(bitmap.at(4, 0), back);
  EXPECT_EQ(bitmap.at(7, 0), 0xFF000000u);
}

}  // namespace
