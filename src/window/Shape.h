#pragma once
// The two-window skin's pixel rules (skin/Shape.h) on Qt's types: images
// decoded by Qt go in as RGBA buffers, regions and masks come back as
// QRegion and QImage.
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <vector>

#include "skin/Shape.h"

using skin::MulDiv255;
using ControlKind = skin::ControlKind;

// Straight 0xAARRGGBB words of any QImage; hasAlpha from its format.
RgbaImage ToRgba(const QImage& image);
// An ARGB32 (straight alpha) image of the buffer.
QImage ToQImage(const RgbaImage& image);
QRegion ToRegion(const skin::PixelMask& mask);

// The background image as premultiplied pixels (skin::Premultiply), any
// input format first read as straight ARGB.
QImage PremultiplyMulDiv(const QImage& image);

QRegion OpaqueRegion(const QImage& image);

// One control of the design as the shape sees it, on Qt's types.
struct ShapeControl {
  QString name;
  ControlKind kind = ControlKind::Label;
  QRect rect;          // in window coordinates
  bool visible = true;
  int tag = 0;
  QImage picture;      // a button's face on show (null for other kinds)
};
std::vector<skin::ShapeControl> ToSkin(const std::vector<ShapeControl>& controls);

// skin::BuildWindowRegion and skin::BuildHitMask (a Grayscale8 image).
QRegion BuildWindowRegion(const QRect& panel1, const std::vector<ShapeControl>& controls);
QImage BuildHitMask(const QSize& window, const std::vector<ShapeControl>& controls);
// True when the mask marks the point as a drag area (points outside: no).
bool IsDragArea(const QImage& hitMask, const QPoint& p);

// skin::ColourKeyedOverWhite, premultiplied for painting.
QImage ColourKeyedOverWhite(const QImage& skin, const QSize& window);
