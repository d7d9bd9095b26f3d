// The two-window skin's pixel rules on plain RGBA buffers, as both windows
// use them: premultiplication, the foreground region, the drag areas and
// the white colour key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "skin/Shape.h"

namespace {

using namespace skin;

RgbaImage Pixel(uint32_t straight) {
  RgbaImage image(1, 1, straight, true);
  return image;
}

TEST(Premultiply, RoundsHalfUpLikeMulDiv) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {Argb(0, 200, 100, 50), Argb(0, 0, 0, 0)},           // transparent: all zero
      {Argb(255, 12, 34, 56), Argb(255, 12, 34, 56)},      // opaque: colour kept
      {Argb(128, 255, 255, 255), Argb(128, 128, 128, 128)},
      {Argb(128, 1, 1, 1), Argb(128, 1, 1, 1)},            // 0.502 rounds up
      {Argb(127, 1, 1, 1), Argb(127, 0, 0, 0)},            // 0.498 rounds down
      {Argb(85, 3, 0, 255), Argb(85, 1, 0, 85)},           // 1.0 exactly, and 85
      {Argb(1, 255, 1, 2), Argb(1, 1, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Premultiply(Pixel(c.in)).at(0, 0), c.out) << std::hex << c.in;
  // Every input: never above alpha (a valid premultiplied pixel), and the
  // exact half-up rounding of c*a/255.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const int got = MulDiv255(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
      ASSERT_LE(got, a);
      ASSERT_EQ(got, (c * a * 2 + 255) / 510) << c << " " << a;
      ASSERT_LE(std::abs(got * 255 - c * a), 128);
    }
  // The words are the blue, green, red, alpha bytes a 32-bit DIB takes.
  const RgbaImage out = Premultiply(Pixel(Argb(255, 1, 2, 3)));
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.pixels.data());
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 255);
}

// A 4x4 button face whose top-left corner pixel and bottom row are clear.
RgbaImage ButtonFace() {
  RgbaImage face(4, 4, Argb(255, 10, 20, 30), true);
  face.at(0, 0) = 0;
  for (int x = 0; x < 4; ++x) face.at(x, 3) = Argb(0, 50, 50, 50);
  face.at(1, 1) = Argb(1, 10, 20, 30);  // barely visible stays
  return face;
}

ShapeControl Control(const char* name, ControlKind kind, Rect rect, bool visible = true, int tag = 0,
                     RgbaImage picture = {}) {
  return ShapeControl{name, kind, rect, visible, tag, std::move(picture)};
}

bool Inside(const PixelMask& m, const Rect& r) {
  for (int y = r.top; y < r.bottom(); ++y)
    for (int x = r.left; x < r.right(); ++x)
      if (!m.Contains(x, y)) return false;
  return true;
}

TEST(WindowRegion, Panel1FirstThenVisibleControlsLessClearButtonPixels) {
  const Rect panel1{40, 0, 10, 2};
  const std::vector<ShapeControl> controls = {
      Control("background", ControlKind::Image, Rect{0, 0, 60, 30}),
      Control("label", ControlKind::Label, Rect{0, 0, 6, 6}, true, 1),
      Control("button", ControlKind::Button, Rect{2, 2, 4, 4}, true, 0, ButtonFace()),
      Control("hidden", ControlKind::Button, Rect{20, 20, 5, 5}, false, 0, ButtonFace()),
      Control("later", ControlKind::Bar, Rect{5, 5, 2, 2}, true, 1),
  };
  const PixelMask r = BuildWindowRegion(panel1, controls);

  EXPECT_TRUE(Inside(r, Rect{40, 0, 10, 2}));  // Panel1, though hidden
  EXPECT_FALSE(r.Contains(30, 10));            // background adds nothing
  EXPECT_FALSE(r.Contains(22, 22));            // a hidden control adds nothing
  EXPECT_TRUE(r.Contains(1, 1));               // the label
  EXPECT_TRUE(r.Contains(3, 3));               // a barely visible pixel stays
  // The clear corner at (2,2) lies on the label added earlier: removed.
  EXPECT_FALSE(r.Contains(2, 2));
  // The clear bottom row (y=5): removed where only the label and button
  // were, given back by the bar that comes later (5,5) and (6,5).
  EXPECT_FALSE(r.Contains(3, 5));
  EXPECT_FALSE(r.Contains(4, 5));
  EXPECT_TRUE(r.Contains(5, 5));
  EXPECT_TRUE(r.Contains(6, 6));
  EXPECT_TRUE(r.Contains(4, 4));
  // Runs are the same set, row by row from the top, left to right.
  size_t pixels = 0;
  int lastY = -1, lastRight = -1;
  for (const Rect& run : r.Runs()) {
    ASSERT_EQ(run.height, 1);
    ASSERT_TRUE(run.top > lastY || (run.top == lastY && run.left > lastRight));
    ASSERT_TRUE(Inside(r, run));
    lastY = run.top;
    lastRight = run.right();
    pixels += static_cast<size_t>(run.width);
  }
  EXPECT_EQ(pixels, r.Count());
}

TEST(WindowRegion, ClearPixelsOnlyOfAlphaButtons) {
  RgbaImage noAlpha = ButtonFace();
  noAlpha.hasAlpha = false;
  const std::vector<ShapeControl> controls = {
      Control("opaque", ControlKind::Button, Rect{0, 0, 4, 4}, true, 0, noAlpha),
      Control("image", ControlKind::Label, Rect{10, 0, 4, 4}, true, 0, ButtonFace()),
      Control("noface", ControlKind::Button, Rect{20, 0, 4, 4}),
  };
  const PixelMask r = BuildWindowRegion(Rect{}, controls);
  EXPECT_TRUE(r.Contains(0, 0));
  EXPECT_TRUE(r.Contains(10, 0));
  EXPECT_TRUE(Inside(r, Rect{20, 0, 4, 4}));
}

TEST(WindowRegion, AFaceLargerThanItsButtonAddsItsClearPixelsOutside) {
  // XOR with a pixel that is not in the region adds it: a face that reaches
  // beyond its rectangle gives its clear pixels there to the region.
  RgbaImage face(3, 1, Argb(255, 1, 1, 1), true);
  face.at(2, 0) = 0;
  const PixelMask r = BuildWindowRegion(Rect{}, {Control("b", ControlKind::Button, Rect{0, 0, 2, 1}, true, 0, face)});
  EXPECT_TRUE(r.Contains(0, 0));
  EXPECT_TRUE(r.Contains(2, 0));
  EXPECT_EQ(r.Count(), 3u);
}

TEST(HitMask, OnlyVisibleTaggedLabelsAndBars) {
  const std::vector<ShapeControl> controls = {
      Control("label", ControlKind::Label, Rect{0, 0, 3, 2}, true, 1),
      Control("bar", ControlKind::Bar, Rect{8, 8, 4, 4}, true, 1),
      Control("button", ControlKind::Button, Rect{4, 0, 2, 2}, true, 100),
      Control("untagged", ControlKind::Label, Rect{0, 6, 2, 2}, true, 0),
      Control("hidden", ControlKind::Label, Rect{4, 4, 2, 2}, false, 1),
      Control("outside", ControlKind::Bar, Rect{14, 14, 10, 10}, true, 1),
  };
  const HitMask mask = BuildHitMask(16, 16, controls);
  ASSERT_EQ(mask.bits.size(), 256u);
  const Rect expected[] = {{0, 0, 3, 2}, {8, 8, 4, 4}, {14, 14, 2, 2}};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool drag = false;
      for (const Rect& e : expected) drag = drag || e.contains(x, y);
      EXPECT_EQ(mask.IsDragArea(x, y), drag) << x << "," << y;
    }
  EXPECT_FALSE(mask.IsDragArea(-1, 0));
  EXPECT_FALSE(mask.IsDragArea(16, 0));
}

TEST(ColourKey, PureWhiteOverWhiteBecomesClear) {
  RgbaImage skin(4, 1, 0, true);
  skin.at(0, 0) = Argb(255, 255, 255, 255);  // white: keyed
  skin.at(1, 0) = Argb(0, 0, 0, 0);          // clear shows the white window: keyed
  skin.at(2, 0) = Argb(255, 254, 255, 255);  // almost white: kept
  skin.at(3, 0) = Argb(128, 0, 0, 0);        // half black over white: grey, opaque
  const RgbaImage out = ColourKeyedOverWhite(skin, 5, 1);
  EXPECT_EQ(AlphaOf(out.at(0, 0)), 0);
  EXPECT_EQ(AlphaOf(out.at(1, 0)), 0);
  EXPECT_EQ(out.at(2, 0), Argb(255, 254, 255, 255));
  EXPECT_EQ(AlphaOf(out.at(3, 0)), 255);
  EXPECT_NEAR(RedOf(out.at(3, 0)), 127, 1);
  EXPECT_EQ(AlphaOf(out.at(4, 0)), 0);  // beyond the skin: the white window
}

TEST(ColourKey, CutsTheShapeExceptUnderButtonsAndBars) {
  // Keyed (see-through) pixels at x = 0..3 of row 0; a button covers x = 1,
  // a bar x = 2, a label x = 3; the region reaches beyond the window.
  RgbaImage keyed(6, 2, Argb(255, 1, 2, 3), true);
  for (int x = 0; x < 4; ++x) keyed.at(x, 0) = 0;
  const std::vector<ShapeControl> controls = {
      Control("button", ControlKind::Button, Rect{1, 0, 1, 1}),
      Control("bar", ControlKind::Bar, Rect{2, 0, 1, 1}),
      Control("label", ControlKind::Label, Rect{3, 0, 1, 1}, true, 1),
      Control("hidden", ControlKind::Bar, Rect{0, 0, 1, 1}, false),
  };
  PixelMask region(Rect{0, 0, 10, 2});
  region.Fill(Rect{0, 0, 10, 1});
  const PixelMask shape = VisibleShape(region, 6, 2, keyed, controls);
  EXPECT_EQ(shape.Bounds(), (Rect{0, 0, 6, 2}));
  const bool row0[] = {false, true, true, false, true, true};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(shape.Contains(x, 0), row0[x]) << x;
  EXPECT_FALSE(shape.Contains(4, 1));  // not in the region
  EXPECT_EQ(shape.Count(), 4u);
}

}  // namespace
