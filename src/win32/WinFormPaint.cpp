// TMainForm on Win32: painting the foreground window's controls, the
// layered background window's skin, and the foreground window's shape.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/Utf.h"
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

}  // namespace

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
  RECT client;
  GetClientRect(hwnd_, &client);
  const int w = client.right, h = client.bottom;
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
      switch (c->kind) {
        case skin::ControlKind::Image: Blend(frame, w, h, c->image, c->rect.left, c->rect.top); break;
        case skin::ControlKind::Button: Blend(frame, w, h, c->face.image, c->rect.left, c->rect.top); break;
        case skin::ControlKind::Bar: Blend(frame, w, h, c->bitmap, c->rect.left, c->rect.top); break;
        default: break;
      }
    }
    GdiFlush();
    SetBkMode(mem, TRANSPARENT);
    for (const auto& c : controls_) {
      if (!c->visible || c->kind != skin::ControlKind::Label || c->caption.empty()) continue;
      if (!c->font)
        c->font = CreateFontW(-c->pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                              c->fontFace.c_str());
      HGDIOBJ oldFont = SelectObject(mem, c->font);
      SetTextColor(mem, c->color);
      RECT r{c->rect.left, c->rect.top, c->rect.right(), c->rect.bottom()};
      UINT format = DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | (c->right ? DT_RIGHT : DT_LEFT);
      if (c->rtl) format |= DT_RTLREADING;
      DrawTextW(mem, c->caption.c_str(), static_cast<int>(c->caption.size()), &r, format);
      SelectObject(mem, oldFont);
    }
    BitBlt(hdc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, mem, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  EndPaint(hwnd_, &ps);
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
