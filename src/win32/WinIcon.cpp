#include "win32/WinIcon.h"

#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "skin/IconFile.h"

OwnedIcon MakeIcon(const RgbaImage& picture, int size) {
  const RgbaImage square = skin::FitIcon(picture, size);
  if (square.null()) return {};
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = size;
  bi.bV5Height = -size;  // top-down
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  HDC screen = GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  // Icons take straight alpha: the words go in as they are (0xAARRGGBB is
  // blue, green, red, alpha in memory).
  if (colour && bits) std::memcpy(bits, square.pixels.data(), square.pixels.size() * 4);
  // The mask is not consulted for a 32-bit colour bitmap with alpha, but
  // the icon needs one.
  const std::vector<uint8_t> zeros(static_cast<size_t>((size + 15) / 16) * 2 * static_cast<size_t>(size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
  HICON icon = nullptr;
  if (colour && mask) {
    ICONINFO info{TRUE, 0, 0, mask, colour};
    icon = CreateIconIndirect(&info);
  }
  if (colour) DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return OwnedIcon(icon);
}

WindowIcons MakeWindowIcons(const RgbaImage& picture) {
  WindowIcons icons;
  icons.big = MakeIcon(picture, GetSystemMetrics(SM_CXICON));
  icons.small = MakeIcon(picture, GetSystemMetrics(SM_CXSMICON));
  return icons;
}

void SetWindowIcons(HWND hwnd, const WindowIcons& icons) {
  if (icons.big.get()) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons.big.get()));
  if (icons.small.get()) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons.small.get()));
}

bool WriteIconFile(const RgbaImage& picture, const std::filesystem::path& path, int& err) {
  std::vector<RgbaImage> images;
  for (int size : skin::kIconFileSizes) images.push_back(skin::FitIcon(picture, size));
  const std::vector<uint8_t> bytes = skin::IcoFile(images);
  // The same icon as last time: leave the file (and its time) alone.
  if (UniqueFd old = OpenFileForReading(path, err); old.Valid()) {
    std::vector<uint8_t> have(bytes.size() + 1);
    const int64_t n = FileReadAt(old, have.data(), have.size(), 0, err);
    if (n == static_cast<int64_t>(bytes.size()) && std::memcmp(have.data(), bytes.data(), bytes.size()) == 0) return true;
  }
  DurableStep step = DurableStep::Create;
  return WriteFileDurably(path, std::span<const uint8_t>(bytes), std::nullopt, err, step);
}
