// TMainForm on Win32: painting the foreground window's controls, the
// layered background window's skin, and the foreground window's shape.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Utf.h"
#include "platform/WinHandle.h"
#include "win32/WinForm.h"

namespace {

// Source-over of one straight-alpha image onto the opaque frame at (x, y).
void Blend(uint32_t* frame, int fw, int fh, const RgbaImage& image, int x, int y) {
  for (int row = std::max(0, -y); row < image.height && y + row < fh; ++row)
    for (int col = std::max(0, -x); col < image.width && x + col < fw; ++col) {
      uint32_t& d = frame[static_cast<size_t>(y + row) * static_cast<size_t>(fw) + static_cast<size_t>(x + col)];
      d = BlendOver(d, image.at(col, row));
    }
}

DWORD Tag(const char (&t)[5]) {
  return static_cast<DWORD>(static_cast<uint8_t>(t[0])) | static_cast<DWORD>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(t[2])) << 16 | static_cast<DWORD>(static_cast<uint8_t>(t[3])) << 24;
}

int BigEndian16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

}  // namespace

// GDI puts a line's top at the font's Windows ascent above the baseline
// (OS/2 usWinAscent, which leaves room for every accent), the Linux window
// at the ascent the font's line metrics give (OS/2's typographic ascender
// where the font asks for it, else hhea's), rounded to whole pixels. The
// same design must place its text alike on both, so the line moves up by
// the difference.
int WinForm::BaselineShift(HDC dc, int pixelHeight) {
  TEXTMETRICW tm{};
  if (!GetTextMetricsW(dc, &tm) || pixelHeight <= 0) return 0;
  uint8_t head[20], hhea[8], os2[72];
  if (GetFontData(dc, Tag("head"), 0, head, sizeof head) != sizeof head ||
      GetFontData(dc, Tag("hhea"), 0, hhea, sizeof hhea) != sizeof hhea)
    return 0;
  const int unitsPerEm = static_cast<uint16_t>(BigEndian16(head + 18));
  if (unitsPerEm <= 0) return 0;
  int ascender = BigEndian16(hhea + 4);
  constexpr int kUseTypoMetrics = 1 << 7;
  if (GetFontData(dc, Tag("OS/2"), 0, os2, sizeof os2) == sizeof os2 &&
      (static_cast<uint16_t>(BigEndian16(os2 + 62)) & kUseTypoMetrics))
    ascender = BigEndian16(os2 + 68);
  const int lineAscent = static_cast<int>((int64_t{ascender} * pixelHeight * 2 + unitsPerEm) / (2 * unitsPerEm));
  return lineAscent - tm.tmAscent;
}

void WinForm::Changed(const WinControl& c) {
  if (!hwnd_) return;
  RECT r{c.rect.left, c.rect.top, c.rect.right(), c.rect.bottom()};
  InvalidateRect(hwnd_, &r, FALSE);
}

void WinForm::ComposeBar(WinControl& c) {
  ::ComposeBar(c.bitmap, c.bar, c.barBackground, c.barImage, c.peak, c.decoration, c.decorX, c.decorY);
  Changed(c);
}

void WinForm::LogStatus(const std::u16string& caption) {
  std::ofstream log(ctx_.statusLog, std::ios::app | std::ios::binary);
  log << Utf16ToUtf8(caption) << '\n';
}

void WinForm::Paint() {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd_, &ps);
  // Only the part that changed is composed: a button's next frame costs its
  // own rectangle, not the whole skin.
  const RECT dirty = ps.rcPaint;
  const int w = dirty.right - dirty.left, h = dirty.bottom - dirty.top;
  if (w <= 0 || h <= 0) {
    EndPaint(hwnd_, &ps);
    return;
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(hdc);
  HBITMAP dib = CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    auto* frame = static_cast<uint32_t*>(bits);
    // The window colour is white, and white is the colour key.
    std::fill_n(frame, static_cast<size_t>(w) * static_cast<size_t>(h), 0xFFFFFFFFu);
    for (const auto& c : controls_) {
      if (!c->visible) continue;
      const int x = c->rect.left - dirty.left, y = c->rect.top - dirty.top;
      switch (c->kind) {
        case skin::ControlKind::Image: Blend(frame, w, h, c->image, x, y); break;
        case skin::ControlKind::Button: Blend(frame, w, h, c->face.image, x, y); break;
        case skin::ControlKind::Bar: Blend(frame, w, h, c->bitmap, x, y); break;
        default: break;
      }
    }
    GdiFlush();
    // Labels in window coordinates.
    SetViewportOrgEx(mem, -dirty.left, -dirty.top, nullptr);
    for (const auto& c : controls_) {
      if (!c->visible || c->kind != skin::ControlKind::Label || c->caption.empty()) continue;
      RECT r{c->rect.left, c->rect.top, c->rect.right(), c->rect.bottom()}, overlap;
      if (!IntersectRect(&overlap, &r, &dirty)) continue;
      DrawLabel(mem, *c);
    }
    SetViewportOrgEx(mem, 0, 0, nullptr);
    BitBlt(hdc, dirty.left, dirty.top, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  EndPaint(hwnd_, &ps);
}

void WinForm::DrawLabel(HDC dc, WinControl& c) {
  if (!c.font) {
    c.font = CreateFontW(-c.pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, c.quality, DEFAULT_PITCH, c.fontFace.c_str());
    c.baselineShift = 0;
    HGDIOBJ was = SelectObject(dc, c.font);
    c.baselineShift = BaselineShift(dc, c.pixelHeight);
    SelectObject(dc, was);
  }
  const int saved = SaveDC(dc);
  HGDIOBJ oldFont = SelectObject(dc, c.font);
  // Text the label's font has no glyphs for (the embedded font is Latin,
  // the second language Arabic) is drawn in the window's font at the
  // label's height, as Qt falls back to a font that has them; GDI under
  // wine would show empty boxes.
  std::vector<WORD> glyphs(c.caption.size());
  if (GetGlyphIndicesW(dc, c.caption.c_str(), static_cast<int>(c.caption.size()), glyphs.data(),
                       GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR &&
      std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) != glyphs.end()) {
    if (!c.fallbackFont)
      c.fallbackFont = CreateFontW(-c.pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, c.quality, DEFAULT_PITCH,
                                   WideFromUtf8(ctx_.design.font.name).c_str());
    if (c.fallbackFont) SelectObject(dc, c.fallbackFont);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, c.color);
  // The label shows nothing outside its rectangle, as a control does; the
  // text itself may start above it (see BaselineShift).
  IntersectClipRect(dc, c.rect.left, c.rect.top, c.rect.right(), c.rect.bottom());
  RECT r{c.rect.left, c.rect.top + c.baselineShift, c.rect.right(), c.rect.bottom()};
  UINT format = DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | DT_NOCLIP | (c.right ? DT_RIGHT : DT_LEFT);
  if (c.rtl) format |= DT_RTLREADING;
  DrawTextW(dc, c.caption.c_str(), static_cast<int>(c.caption.size()), &r, format);
  SelectObject(dc, oldFont);
  RestoreDC(dc, saved);
}

void WinForm::UpdateLayered() {
  if (layered_.null()) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = layered_.width;
  bi.bmiHeader.biHeight = -layered_.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC windowDc = GetDC(hwnd_);
  HDC mem = CreateCompatibleDC(windowDc);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(windowDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && dib && bits) {
    std::memcpy(bits, layered_.pixels.data(), layered_.pixels.size() * 4);
    HGDIOBJ old = SelectObject(mem, dib);
    SIZE size{layered_.width, layered_.height};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(hwnd_, windowDc, nullptr, &size, mem, &source, 0, &blend, ULW_ALPHA);
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(hwnd_, windowDc);
}

void WinForm::ForegroundShape() {
  LoadPack();
  const RgbaImage skinImage = PackImage(-1);
  Bound("background").image = skinImage;
  if (Bound("background").d->autoSize) Bound("background").rect.width = skinImage.width, Bound("background").rect.height = skinImage.height;
  const std::vector<skin::ShapeControl> controls = ShapeControls();
  const skin::PixelMask region = skin::BuildWindowRegion(Bound("Panel1").rect, controls);
  // White is the colour key. Wine draws a colour-keyed layered window with a
  // region black outside its keyed pixels, so the key cuts the region once,
  // as the Linux window does: the same shape, and the same mouse.
  RECT window;
  GetWindowRect(hwnd_, &window);
  const int width = window.right - window.left, height = window.bottom - window.top;
  const skin::PixelMask shape =
      skin::VisibleShape(region, width, height, skin::ColourKeyedOverWhite(skinImage, width, height), controls);
  std::vector<RECT> rects;
  for (const Rect& run : shape.Runs()) rects.push_back(RECT{run.left, run.top, run.right(), run.bottom()});
  const Rect bounds{0, 0, width, height};
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(rects.size());
  header->nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  header->rcBound = RECT{0, 0, bounds.width, bounds.height};
  if (!rects.empty()) std::memcpy(data.data() + sizeof(RGNDATAHEADER), rects.data(), rects.size() * sizeof(RECT));
  HRGN rgn = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
  if (!rgn) rgn = CreateRectRgn(0, 0, 0, 0);
  // The window owns the region from here on.
  SetWindowRgn(hwnd_, rgn, TRUE);
  InvalidateRect(hwnd_, nullptr, FALSE);
}
