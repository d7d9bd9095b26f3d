#pragma once
// The pixel work behind the two-window skin: the premultiplied background of
// the layered window, the foreground window's region and its drag-area mask.
// Pure functions of their inputs, so the shapes can be checked without a
// display.
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <vector>

// c·a/255 rounded to the nearest integer, halves upwards (the rounding of the
// layered window's original MulDiv).
constexpr uint8_t MulDiv255(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((2u * c * a + 255u) / 510u);
}

// The background image as premultiplied pixels: every colour channel becomes
// MulDiv255(channel, alpha), alpha stays. Any input format is first read as
// straight (non-premultiplied) ARGB.
QImage PremultiplyMulDiv(const QImage& image);

// The pixels of `image` whose alpha is above 0 (the background window takes
// the mouse only there) or exactly 0 (the see-through corners of a button).
QRegion OpaqueRegion(const QImage& image);
QRegion TransparentRegion(const QImage& image);

// What the shape of the foreground window depends on, one per control of the
// design, in control order.
enum class ControlKind { Image, Button, Bar, Label, Panel };

struct ShapeControl {
  QString name;
  ControlKind kind = ControlKind::Label;
  QRect rect;          // in window coordinates
  bool visible = true;
  int tag = 0;
  QImage picture;      // a button's face on show (null for other kinds)
};

// The window region: Panel1's rectangle first, then each visible control but
// `background` in order; a button whose picture has an alpha channel gives up
// its fully transparent pixels by exclusive or, so a rectangle added earlier
// loses them as well and a later one adds them back.
QRegion BuildWindowRegion(const QRect& panel1, const std::vector<ShapeControl>& controls);

// The drag areas: an 8-bit mask of the window's size, 255 over every visible
// control with a non-zero tag that is not a button, 0 elsewhere.
QImage BuildHitMask(const QSize& window, const std::vector<ShapeControl>& controls);

// True when the mask marks the point as a drag area (points outside: no).
bool IsDragArea(const QImage& hitMask, const QPoint& p);

// The foreground window's background as painted over its white window
// colour, with pure white turned transparent (the white colour key).
QImage ColourKeyedOverWhite(const QImage& skin, const QSize& window);
