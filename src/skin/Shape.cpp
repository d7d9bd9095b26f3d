/*
 * Works out which pixels of the skin are shown, take the mouse or drag the window, with plain
 * arithmetic on 0xAARRGGBB words and one-byte-per-pixel masks. BuildWindowRegion merges control
 * rectangles and button pictures into a PixelMask whose bounds may reach past the window.
 * VisibleShape cuts that region to the window through Runs and Fill, then removes pixels that
 * ColourKeyedOverWhite made transparent, so it needs both results first. BuildHitMask stands apart
 * and depends on the controls and the window size alone.
 */
#include "skin/Shape.h"

#include <algorithm>

namespace skin {

RgbaImage Premultiply(const RgbaImage& image) {
  RgbaImage out = image;
  for (uint32_t& p : out.pixels) {
    const uint8_t a = AlphaOf(p);
    // Channel 200 at alpha 128 becomes (2 * 200 * 128 + 255) / 510 = 100.
    p = Argb(a, MulDiv255(RedOf(p), a), MulDiv255(GreenOf(p), a), MulDiv255(BlueOf(p), a));
  }
  return out;
}

PixelMask::PixelMask(const Rect& bounds) : bounds_(bounds) {
  // An empty or negative rectangle becomes 0 x 0 at the origin; a negative side cast to size_t
  // would otherwise ask for a huge buffer.
  if (bounds_.empty()) bounds_ = Rect{};
  bits_.assign(static_cast<size_t>(bounds_.width) * static_cast<size_t>(bounds_.height), 0);
}

bool PixelMask::Contains(int x, int y) const {
  if (!bounds_.contains(x, y)) return false;
  return bits_[static_cast<size_t>(y - bounds_.top) * static_cast<size_t>(bounds_.width) +
               static_cast<size_t>(x - bounds_.left)] != 0;
}

void PixelMask::Fill(const Rect& r) {
  const int x0 = std::max(r.left, bounds_.left), x1 = std::min(r.right(), bounds_.right());
  const int y0 = std::max(r.top, bounds_.top), y1 = std::min(r.bottom(), bounds_.bottom());
  for (int y = y0; y < y1; ++y)
    std::fill_n(&bits_[static_cast<size_t>(y - bounds_.top) * static_cast<size_t>(bounds_.width) +
                       static_cast<size_t>(x0 - bounds_.left)],
                std::max(0, x1 - x0), uint8_t{1});
}

void PixelMask::Toggle(int x, int y) {
  if (!bounds_.contains(x, y)) return;
  uint8_t& b = bits_[static_cast<size_t>(y - bounds_.top) * static_cast<size_t>(bounds_.width) +
                     static_cast<size_t>(x - bounds_.left)];
  // Cells hold only 0 or 1: Fill writes 1 and this flips between the two. Count relies on that, as
  // it counts cells equal to 1.
  b ^= 1;
}

bool PixelMask::Empty() const { return Count() == 0; }

size_t PixelMask::Count() const { return static_cast<size_t>(std::count(bits_.begin(), bits_.end(), uint8_t{1})); }

// Scans each row for stretches of set cells and adds the bounds' origin, so the runs are in the
// same coordinates as Bounds. With left = 10, a row 0 1 1 0 1 gives runs at x = 11 (width 2) and x
// = 14 (width 1).
std::vector<Rect> PixelMask::Runs() const {
  std::vector<Rect> runs;
  for (int y = 0; y < bounds_.height; ++y) {
    const uint8_t* row = &bits_[static_cast<size_t>(y) * static_cast<size_t>(bounds_.width)];
    int x = 0;
    while (x < bounds_.width) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < bounds_.width && row[x]) ++x;
      runs.push_back(Rect{bounds_.left + start, bounds_.top + y, x - start, 1});
    }
  }
  return runs;
}

namespace {
template <class Pred>
PixelMask PixelsOf(const RgbaImage& image, Pred match) {
  PixelMask mask(Rect{0, 0, image.width, image.height});
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (match(AlphaOf(image.at(x, y)))) mask.Toggle(x, y);
  return mask;
}

Rect United(const Rect& a, const Rect& b) {
  // An empty rectangle must not take part in the min and max, or its corner would stretch the
  // result.
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int l = std::min(a.left, b.left), t = std::min(a.top, b.top);
  return Rect{l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

bool CutsShape(const ShapeControl& c) { return c.kind == ControlKind::Button && !c.picture.null() && c.picture.hasAlpha; }
}  // namespace

PixelMask OpaquePixels(const RgbaImage& image) {
  return PixelsOf(image, [](uint8_t a) { return a > 0; });
}

// Needs two passes over the controls. The first finds bounds that hold every rectangle and
// picture, since Fill and Toggle drop whatever lies outside the mask; the second draws in control
// order, which decides the result where controls overlap.
PixelMask BuildWindowRegion(const Rect& panel1, const std::vector<ShapeControl>& controls) {
  const auto counts = [](const ShapeControl& c) { return c.visible && c.name != "background"; };
  Rect bounds = panel1;
  for (const ShapeControl& c : controls) {
    if (!counts(c)) continue;
    bounds = United(bounds, c.rect);
    // The picture is placed at the control's corner in its own size, which can exceed the
    // control's rectangle.
    if (CutsShape(c)) bounds = United(bounds, Rect{c.rect.left, c.rect.top, c.picture.width, c.picture.height});
  }
  PixelMask r(bounds);
  r.Fill(panel1);
  for (const ShapeControl& c : controls) {
    if (!counts(c)) continue;
    r.Fill(c.rect);
    // XOR with each transparent pixel one by one: the pixels of one picture
    // are distinct, so the order within it does not matter.
    if (!CutsShape(c)) continue;
    for (int y = 0; y < c.picture.height; ++y)
      for (int x = 0; x < c.picture.width; ++x)
        if (AlphaOf(c.picture.at(x, y)) == 0) r.Toggle(c.rect.left + x, c.rect.top + y);
  }
  return r;
}

bool HitMask::IsDragArea(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  return bits[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0;
}

HitMask BuildHitMask(int width, int height, const std::vector<ShapeControl>& controls) {
  HitMask mask;
  mask.width = std::max(width, 0);
  mask.height = std::max(height, 0);
  mask.bits.assign(static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height), 0);
  for (const ShapeControl& c : controls) {
    // Buttons are skipped, not erased: a button lying over a tagged control leaves the drag area
    // below it marked.
    if (!c.visible || c.tag == 0 || c.kind == ControlKind::Button) continue;
    const int x0 = std::max(c.rect.left, 0), x1 = std::min(c.rect.right(), mask.width);
    const int y0 = std::max(c.rect.top, 0), y1 = std::min(c.rect.bottom(), mask.height);
    for (int y = y0; y < y1; ++y)
      std::fill_n(&mask.bits[static_cast<size_t>(y) * static_cast<size_t>(mask.width) + static_cast<size_t>(x0)],
                  std::max(0, x1 - x0), uint8_t{255});
  }
  return mask;
}

PixelMask VisibleShape(const PixelMask& region, int width, int height, const RgbaImage& keyed,
                       const std::vector<ShapeControl>& controls) {
  PixelMask shape(Rect{0, 0, width, height});
  // Fill clips each run to the window, which is how the region gets cut to size.
  for (const Rect& run : region.Runs()) shape.Fill(run);
  // Collects the rectangles of visible buttons and bars, whose pixels stay in the shape even where
  // the keyed background is transparent.
  PixelMask painted(Rect{0, 0, width, height});
  for (const ShapeControl& c : controls)
    if (c.visible && (c.kind == ControlKind::Button || c.kind == ControlKind::Bar)) painted.Fill(c.rect);
  for (int y = 0; y < std::min(height, keyed.height); ++y)
    for (int x = 0; x < std::min(width, keyed.width); ++x)
      if (AlphaOf(keyed.at(x, y)) == 0 && !painted.Contains(x, y) && shape.Contains(x, y)) shape.Toggle(x, y);
  return shape;
}

RgbaImage ColourKeyedOverWhite(const RgbaImage& skin, int width, int height) {
  RgbaImage out(width, height, 0, true);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixels beyond the skin's edge stay white and are therefore keyed out below.
      uint32_t p = 0xFFFFFFFFu;
      if (x < skin.width && y < skin.height) {
        const uint32_t s = skin.at(x, y);
        const unsigned a = AlphaOf(s);
        // Source over the white window colour, rounded to nearest.
        const auto over = [a](unsigned c) { return static_cast<uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u); };
        p = Argb(255, over(RedOf(s)), over(GreenOf(s)), over(BlueOf(s)));
      }
      // The test is made after blending, so a nearly transparent pixel can count as white too:
      // channels of 128 at alpha 1 give (128 + 64770 + 127) / 255 = 255.
      out.at(x, y) = (p & 0xFFFFFFu) == 0xFFFFFFu ? 0u : p;
    }
  return out;
}

}  // namespace skin
