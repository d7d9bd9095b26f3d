/*
 * Turns a bar's range, position and direction into pixel rectangles, then paints the layers in
 * order. FilledLength gives the filled length, LayoutBar places it against the edge where the
 * direction starts and hangs the peak on its moving end, and ComposeBar clips and paints the
 * result. Positions are computed in 64 bits or wider, so extreme limits and offsets are cut at the
 * bitmap's border instead of wrapping. Nothing is kept between calls except the caller's bitmap.
 */
#include "skin/BarGeometry.h"

#include <algorithm>

int64_t FilledLength(const BarValues& v) {
  // Requiring max > min also keeps the divisor below positive.
  if (!(v.position > v.min && v.max > v.min)) return 0;
  const bool vertical = v.direction == kBottomToTop || v.direction == kTopToBottom;
  const int64_t span = vertical ? v.height : v.width;
  // (P - m) x span needs up to 95 bits for extreme limits; in 64 bits it
  // would wrap and draw nonsense. The quotient truncates toward zero.
  const __int128 filled = (static_cast<__int128>(v.position) - v.min) * span / (static_cast<__int128>(v.max) - v.min);
  // A position past max would overshoot: with 0 to 100, position 150 and span 200 the quotient is
  // 300, cut to 200.
  return filled > span ? span : static_cast<int64_t>(filled);
}

BarLayout LayoutBar(const BarValues& v, int peakWidth, int peakHeight) {
  BarLayout l;
  if (!(v.position > v.min && v.max > v.min)) return l;
  l.filled = true;
  // With width 200 and a quarter filled, f is 50: left to right fills 0 to 50 with the edge at 50,
  // right to left fills 150 to 200 with the edge at 150.
  const int64_t f = FilledLength(v), w = v.width, h = v.height;
  int64_t edge = 0;
  l.fill = Rect64{0, 0, w, h};
  switch (v.direction) {
    case kRightToLeft: l.fill.left = w - f; edge = w - f; break;
    case kTopToBottom: l.fill.bottom = f; edge = f; break;
    case kBottomToTop: l.fill.top = h - f; edge = h - f; break;
    default: l.fill.right = f; edge = f; break;
  }
  // At position == max the peak disappears, although the bar stays filled.
  if (peakWidth > 0 && peakHeight > 0 && v.position < v.max) {
    l.peak = true;
    // Halves are truncated before they are added to the edge, so an odd peak loses a pixel along
    // the bar: width 5 at edge 50 spans 48 to 52. Across the bar the whole sum is halved, and
    // height 5 in 20 spans 7 to 12, the full 5.
    const int64_t pw = peakWidth, ph = peakHeight, ox = v.peakOffsetX, oy = v.peakOffsetY;
    if (v.direction == kLeftToRight || v.direction == kRightToLeft)
      l.peakRect = Rect64{edge - pw / 2 + ox, (h - ph) / 2 + oy, edge + pw / 2 + ox, (ph + h) / 2 + oy};
    else
      l.peakRect = Rect64{(w - pw) / 2 + ox, edge - ph / 2 + oy, (pw + w) / 2 + ox, edge + ph / 2 + oy};
  }
  return l;
}

uint32_t BlendOver(uint32_t dst, uint32_t src) {
  const unsigned a = AlphaOf(src);
  if (a == 255) return src | 0xFF000000u;
  if (a == 0) return dst;
  // Adding 127 rounds to nearest: s = 3 over d = 0 at a = 128 gives 511 / 255 = 2, where plain
  // truncation would give 1.
  const auto mix = [a](unsigned s, unsigned d) { return static_cast<uint8_t>((s * a + d * (255u - a) + 127u) / 255u); };
  return Argb(255, mix(RedOf(src), RedOf(dst)), mix(GreenOf(src), GreenOf(dst)), mix(BlueOf(src), BlueOf(dst)));
}

namespace {

// Draws the image scaled into r (nearest pixel), blended by its alpha.
void DrawScaled(RgbaImage& dst, const RgbaImage& image, const Rect64& r) {
  if (image.null() || r.right <= r.left || r.bottom <= r.top) return;
  const int64_t x0 = std::max<int64_t>(r.left, 0), x1 = std::min<int64_t>(r.right, dst.width);
  const int64_t y0 = std::max<int64_t>(r.top, 0), y1 = std::min<int64_t>(r.bottom, dst.height);
  const __int128 rw = r.right - r.left, rh = r.bottom - r.top;
  for (int64_t y = y0; y < y1; ++y) {
    // Measured from the uncut r.top, so clipping hides rows without shifting the picture. Since y
    // - r.top stays below rh, sy stays below image.height.
    const int sy = static_cast<int>((static_cast<__int128>(y - r.top) * image.height) / rh);
    for (int64_t x = x0; x < x1; ++x) {
      const int sx = static_cast<int>((static_cast<__int128>(x - r.left) * image.width) / rw);
      uint32_t& d = dst.at(static_cast<int>(x), static_cast<int>(y));
      d = BlendOver(d, image.at(sx, sy));
    }
  }
}

}  // namespace

void ComposeBar(RgbaImage& bitmap, const BarValues& v, const RgbaImage& background, const RgbaImage& bar,
                const RgbaImage& peak, const RgbaImage& decoration, int decorationX, int decorationY) {
  const int w = std::max(v.width, 0), h = std::max(v.height, 0);
  if (bitmap.width != w || bitmap.height != h) bitmap = RgbaImage(w, h, 0xFF000000u, false);
  // The bitmap is reused while its size holds, so the last drawing must be wiped before anything
  // is blended.
  std::fill(bitmap.pixels.begin(), bitmap.pixels.end(), 0xFF000000u);
  DrawScaled(bitmap, background, Rect64{0, 0, background.width, background.height});
  const BarLayout l = LayoutBar(v, peak.width, peak.height);
  if (l.filled) {
    const int64_t x0 = std::max<int64_t>(l.fill.left, 0), y0 = std::max<int64_t>(l.fill.top, 0);
    // The bar image is copied unscaled, so the copy also stops where that image ends; a missing or
    // small one leaves the background showing.
    const int64_t x1 = std::min<int64_t>({l.fill.right, w, bar.width}), y1 = std::min<int64_t>({l.fill.bottom, h, bar.height});
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x)
        bitmap.at(static_cast<int>(x), static_cast<int>(y)) = bar.at(static_cast<int>(x), static_cast<int>(y)) | 0xFF000000u;
    if (l.peak) DrawScaled(bitmap, peak, l.peakRect);
  }
  DrawScaled(bitmap, decoration,
             Rect64{decorationX, decorationY, int64_t{decorationX} + decoration.width, int64_t{decorationY} + decoration.height});
}
