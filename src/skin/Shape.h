#pragma once
// The pixel rules of the two-window skin, the same for every toolkit: the
// premultiplied background of the layered window, the foreground window's
// region, its drag-area mask and its white colour key.
#include <cstdint>
#include <string>
#include <vector>

#include "skin/Image.h"

namespace skin {

// c·a/255 rounded to the nearest integer, halves upwards (the rounding of the
// layered window's MulDiv).
constexpr uint8_t MulDiv255(uint8_t c, uint8_t a) { return static_cast<uint8_t>((2u * c * a + 255u) / 510u); }

// The background image as premultiplied pixels: every colour channel becomes
// MulDiv255(channel, alpha), alpha stays. The words are 0xAARRGGBB, which in
// memory is the blue, green, red, alpha byte order a 32-bit DIB takes.
RgbaImage Premultiply(const RgbaImage& image);

// A set of pixels inside a bounding rectangle.
class PixelMask {
 public:
  PixelMask() = default;
  explicit PixelMask(const Rect& bounds);
  const Rect& Bounds() const { return bounds_; }
  bool Contains(int x, int y) const;
  void Fill(const Rect& r);  // adds r (cut to the bounds)
  void Toggle(int x, int y);
  bool Empty() const;
  size_t Count() const;
  // Horizontal runs, row by row from the top and left to right in a row:
  // the banded order that QRegion::setRects and ExtCreateRegion take.
  std::vector<Rect> Runs() const;

 private:
  Rect bounds_;
  std::vector<uint8_t> bits_;
};

// The pixels whose alpha is above 0: the background window takes the mouse
// only there.
PixelMask OpaquePixels(const RgbaImage& image);

// What the shape of the foreground window depends on, one per control of the
// design, in control order.
enum class ControlKind { Image, Button, Bar, Label, Panel };

struct ShapeControl {
  std::string name;
  ControlKind kind = ControlKind::Label;
  Rect rect;  // in window coordinates
  bool visible = true;
  int tag = 0;
  // A button's face on show when it is a PNG image (null otherwise, and for
  // other kinds); only a face with an alpha channel cuts the shape.
  RgbaImage picture;
};

// The window region: Panel1's rectangle first, then each visible control but
// `background` in order; a button whose picture has an alpha channel gives up
// its fully transparent pixels by exclusive or, so a rectangle added earlier
// loses them as well and a later one adds them back. The mask's bounds hold
// every rectangle and picture; cutting it to the window is the caller's.
PixelMask BuildWindowRegion(const Rect& panel1, const std::vector<ShapeControl>& controls);

// The drag areas: an 8-bit mask of the window's size, 255 over every visible
// control with a non-zero tag that is not a button, 0 elsewhere.
struct HitMask {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  // True when the point is a drag area (points outside: no).
  bool IsDragArea(int x, int y) const;
};
HitMask BuildHitMask(int width, int height, const std::vector<ShapeControl>& controls);

// What of the foreground window shows and takes the mouse: the region cut
// to the window (width x height), less the see-through pixels of the keyed
// background (alpha 0 in `keyed`, see ColourKeyedOverWhite) except where a
// visible button or bar paints its own pixels over them. The colour key
// thus cuts the shape once, at start-up, as the region does.
PixelMask VisibleShape(const PixelMask& region, int width, int height, const RgbaImage& keyed,
                       const std::vector<ShapeControl>& controls);

// The foreground window's background as painted over its white window
// colour (window-sized, straight alpha), with every pure white pixel made
// fully transparent: the white colour key.
RgbaImage ColourKeyedOverWhite(const RgbaImage& skin, int width, int height);

}  // namespace skin
