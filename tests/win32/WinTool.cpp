// The Windows window tests' helper, run under wine beside the launcher:
//   wintool shape <launcher.exe>  the foreground window's region against the
//                                 shape its design, pack and colour key give
//   wintool rects                 both windows' screen rectangles
//   wintool class                 the windows' class style: "double clicks"
//                                 when a double click reaches them
//   wintool lnk <file.lnk>        what a shortcut holds, read back through
//                                 the shell link object
//   wintool version <file.exe>    the version block's file and product versions
//   wintool manifest <file.exe>   the application manifest's text
//   wintool icofile <file.ico>    an icon file loaded at 32 x 32: its size and
//                                 the mean colour of its opaque pixels
//   wintool answers               whether both windows answer a message
//   wintool msgbox [ok]           the open message boxes' titles and texts;
//                                 "ok" presses their OK button
//   wintool placement             whether the windows are minimised, visible
//   wintool restore               restores the launcher as its taskbar button
//                                 does
// Copied as game.exe it is the stand-in game: it writes started.txt (its
// folder and argument count) into its working folder.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Utf.h"
#include "platform/WinHandle.h"
#include "resources/Bundle.h"
#include "resources/PngPack.h"
#include "skin/Design.h"
#include "skin/Shape.h"
#include "win32/ComPtr.h"
#include "win32/Shortcut.h"
#include "win32/WicImage.h"

namespace {

struct Found {
  HWND bg = nullptr, fg = nullptr;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM out) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wcscmp(cls, L"TMainForm") != 0 || !IsWindowVisible(hwnd)) return TRUE;
  auto* found = reinterpret_cast<Found*>(out);
  (GetWindow(hwnd, GW_OWNER) ? found->fg : found->bg) = hwnd;
  return TRUE;
}

Found Windows() {
  Found found;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::vector<uint8_t> Png(const TPngPack& pack, int32_t number) {
  const std::span<const uint8_t> data = pack.GetImage(number);
  const size_t n = PngStreamLength(data);
  return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n ? n : data.size()));
}

// The shape of the foreground window as the design defines it: every
// control's rectangle, the faces on show at start-up (the disabled faces of
// Start and Full check from the pack, the others from the design), the
// region rule and the white colour key over pack image -1.
skin::PixelMask Expected(const std::string& launcher, int width, int height) {
  const ResourceBundle bundle = ResourceBundle::FromFile(launcher);
  const WindowDesign design = LoadDesign(bundle);
  TPngPack pack;
  if (!pack.LoadFromResource(bundle, kPackResourceId)) throw std::runtime_error("no skin pack");
  std::vector<skin::ShapeControl> controls;
  Rect panel1;
  for (const ControlDesign& d : design.controls) {
    skin::ShapeControl c{d.name, skin::ControlKind::Panel, Rect{d.left, d.top, d.width, d.height}, d.visible, d.tag, {}};
    if (d.cls == "TImage") c.kind = skin::ControlKind::Image;
    if (d.cls == "TALProgressBar") c.kind = skin::ControlKind::Bar;
    if (d.cls == "TLabel") c.kind = skin::ControlKind::Label;
    if (d.cls == "TPanel" && d.name == "Panel1") panel1 = c.rect;
    if (d.cls == "TImgBtn") {
      c.kind = skin::ControlKind::Button;
      if (d.name == "StartBtn") c.picture = DecodePng(Png(pack, 53));
      else if (d.name == "FullCheckBtn") c.picture = DecodePng(Png(pack, 50));
      else if (d.Image("picture")) c.picture = DecodePng(*d.Image("picture"));
      if (d.autoSize && !c.picture.null()) c.rect.width = c.picture.width, c.rect.height = c.picture.height;
    }
    controls.push_back(std::move(c));
  }
  const skin::PixelMask region = skin::BuildWindowRegion(panel1, controls);
  const RgbaImage keyed = skin::ColourKeyedOverWhite(DecodePng(Png(pack, -1)), width, height);
  return skin::VisibleShape(region, width, height, keyed, controls);
}

int Shape(const std::string& launcher) {
  const Found w = Windows();
  if (!w.fg) return std::puts("no foreground window"), 1;
  RECT r;
  GetWindowRect(w.fg, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(w.fg, rgn) == ERROR) return std::puts("the foreground window has no region"), 1;
  const skin::PixelMask expected = Expected(launcher, width, height);
  size_t differ = 0, inside = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool actual = PtInRegion(rgn, x, y) != FALSE;
      inside += actual;
      if (actual != expected.Contains(x, y) && differ++ < 5) std::printf("differs at %d,%d\n", x, y);
    }
  DeleteObject(rgn);
  std::printf("region %zu pixels of %d x %d, expected %zu, %zu differ\n", inside, width, height, expected.Count(),
              differ);
  return differ == 0 && inside > 0 ? 0 : 1;
}

int Rects() {
  const Found w = Windows();
  for (const auto& [name, hwnd] : {std::pair{"bg", w.bg}, std::pair{"fg", w.fg}}) {
    RECT r{};
    if (hwnd) GetWindowRect(hwnd, &r);
    std::printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right, r.bottom);
  }
  return w.bg && w.fg ? 0 : 1;
}

int ClassStyle() {
  const Found w = Windows();
  if (!w.fg) return std::puts("no window"), 1;
  const auto style = static_cast<UINT>(GetClassLongPtrW(w.fg, GCL_STYLE));
  std::puts(style & CS_DBLCLKS ? "double clicks" : "no double clicks");
  return 0;
}

int Lnk(const std::wstring& file) {
  const ShortcutInfo info = ReadShortcut(file);
  if (!info.ok) return std::puts("not a shortcut"), 1;
  std::printf("target=%s\nfolder=%s\ndescription=%s\nicon=%s,%d\n", Utf8FromWide(info.target).c_str(),
              Utf8FromWide(info.workingFolder).c_str(), Utf8FromWide(info.description).c_str(),
              Utf8FromWide(info.iconPath).c_str(), info.iconIndex);
  return 0;
}

int Version(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!size || !GetFileVersionInfoW(file.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
    return std::puts("no version block"), 1;
  const auto text = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
           std::to_string(LOWORD(ls));
  };
  std::printf("file %s product %s\n", text(info->dwFileVersionMS, info->dwFileVersionLS).c_str(),
              text(info->dwProductVersionMS, info->dwProductVersionLS).c_str());
  return 0;
}

int Manifest(const std::wstring& file) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return std::puts("cannot load the file"), 1;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) std::fwrite(data, 1, SizeofResource(module, found), stdout);
  FreeLibrary(module);
  return data ? 0 : (std::puts("no manifest"), 1);
}

// Size and the mean colour of an icon's opaque pixels, as "WxH r g b".
std::string IconSummary(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return "none";
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> px(static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight));
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  uint64_t r = 0, g = 0, b = 0, n = 0;
  for (uint32_t p : px)
    if ((p >> 24) >= 128) r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF, ++n;
  if (!n) n = 1;
  return std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + " " + std::to_string(r / n) + " " +
         std::to_string(g / n) + " " + std::to_string(b / n);
}

int IcoFile(const std::wstring& file) {
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
  std::printf("ico %s\n", IconSummary(icon).c_str());
  if (icon) DestroyIcon(icon);
  return icon ? 0 : 1;
}

int Answers() {
  const Found w = Windows();
  if (!w.bg || !w.fg) return std::puts("no window"), 1;
  for (const auto& [name, hwnd] : {std::pair{"bg", w.bg}, std::pair{"fg", w.fg}}) {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored))
      return std::printf("%s does not answer\n", name), 1;
  }
  std::puts("both answer");
  return 0;
}

BOOL CALLBACK CollectBoxes(HWND hwnd, LPARAM out) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
  return TRUE;
}

int MessageBoxes(bool ok) {
  std::vector<HWND> boxes;
  EnumWindows(CollectBoxes, reinterpret_cast<LPARAM>(&boxes));
  for (HWND box : boxes) {
    wchar_t title[256] = {}, text[1024] = {};
    GetWindowTextW(box, title, 256);
    GetDlgItemTextW(box, 0xFFFF, text, 1024);  // a message box's text control
    std::printf("box %s: %s\n", Utf8FromWide(title).c_str(), Utf8FromWide(text).c_str());
    if (ok) PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  return boxes.empty() ? 1 : 0;
}

int Placement() {
  Found w;
  // Hidden windows too: a minimised launcher's foreground window is hidden.
  EnumWindows(
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, 64);
        if (std::wcscmp(cls, L"TMainForm") != 0) return TRUE;
        auto* found = reinterpret_cast<Found*>(out);
        (GetWindow(hwnd, GW_OWNER) ? found->fg : found->bg) = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&w));
  if (!w.bg || !w.fg) return std::puts("no window"), 1;
  std::printf("bg iconic=%d visible=%d fg visible=%d\n", IsIconic(w.bg) ? 1 : 0, IsWindowVisible(w.bg) ? 1 : 0,
              IsWindowVisible(w.fg) ? 1 : 0);
  return 0;
}

int Restore() {
  Found w;
  EnumWindows(
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, 64);
        if (std::wcscmp(cls, L"TMainForm") == 0 && !GetWindow(hwnd, GW_OWNER)) reinterpret_cast<Found*>(out)->bg = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&w));
  if (!w.bg) return std::puts("no window"), 1;
  // What a click on the taskbar button of a minimised window sends.
  PostMessageW(w.bg, WM_SYSCOMMAND, SC_RESTORE, 0);
  return 0;
}

int Game(int argc) {
  wchar_t cwd[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::ofstream out("started.txt");
  out << Utf8FromWide(cwd) << " " << (argc - 1) << "\n";
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring self = argv[0];
  if (self.size() >= 8 && _wcsicmp(self.c_str() + self.size() - 8, L"game.exe") == 0) return Game(argc);
  ComApartment com;
  const std::wstring command = argc > 1 ? argv[1] : L"";
  try {
    if (command == L"shape" && argc == 3) return Shape(Utf8FromWide(argv[2]));
    if (command == L"rects") return Rects();
    if (command == L"class") return ClassStyle();
    if (command == L"lnk" && argc == 3) return Lnk(argv[2]);
    if (command == L"version" && argc == 3) return Version(argv[2]);
    if (command == L"manifest" && argc == 3) return Manifest(argv[2]);
    if (command == L"icofile" && argc == 3) return IcoFile(argv[2]);
    if (command == L"answers") return Answers();
    if (command == L"msgbox") return MessageBoxes(argc == 3 && std::wstring(argv[2]) == L"ok");
    if (command == L"placement") return Placement();
    if (command == L"restore") return Restore();
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  std::fputs("usage: wintool shape LAUNCHER | rects | class | lnk FILE | version FILE | manifest FILE | icofile FILE | answers | msgbox [ok] | placement | restore\n", stderr);
  return 2;
}
