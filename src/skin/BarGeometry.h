#pragma once
// The skinned progress bar's geometry and its composition on plain pixels:
// how much of the bar is filled, where the peak rides, and the layers drawn
// into the 24-bit off-screen bitmap.
#include <cstdint>

#include "skin/Image.h"

enum BarDirection { kLeftToRight = 0, kRightToLeft = 1, kBottomToTop = 2, kTopToBottom = 3 };

struct BarValues {
  int width = 200, height = 20;  // the control's size
  int64_t min = 0, max = 100, position = 0;
  int direction = kLeftToRight;
  int peakOffsetX = 0, peakOffsetY = 0;
};

// The filled length: 0 unless position > min and max > min; otherwise
// (position - min) x span / (max - min), truncated toward zero, at most the
// span (width, or height for the vertical directions). Exact for any 64-bit
// values.
int64_t FilledLength(const BarValues& v);

struct BarLayout {
  bool filled = false;  // position > min and max > min
  Rect64 fill;          // the part of the bar image copied (may be empty)
  bool peak = false;    // a peak is drawn (filled, a peak image, position < max)
  Rect64 peakRect;      // each edge truncated by itself; offsets never mirrored
};
// peakWidth/peakHeight 0: no peak image.
BarLayout LayoutBar(const BarValues& v, int peakWidth, int peakHeight);

// Composes the bar into `bitmap` (resized to the control, alpha 255
// everywhere: the bitmap has no alpha of its own). Black first, then the
// background at (0, 0) blended by its alpha, the filled part of the bar
// copied colour for colour, the peak scaled into its rectangle (nearest
// pixel) and the decoration at its offsets, both blended by their alpha.
// Only what an image holds is drawn; rectangles outside the bitmap are cut.
void ComposeBar(RgbaImage& bitmap, const BarValues& v, const RgbaImage& background, const RgbaImage& bar,
                const RgbaImage& peak, const RgbaImage& decoration, int decorationX, int decorationY);

// Source-over of a straight-alpha pixel onto an opaque one.
uint32_t BlendOver(uint32_t dst, uint32_t src);
