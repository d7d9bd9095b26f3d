// TMainForm on Win32: construction from the design, the two windows' shape,
// painting, the mouse, dragging together, the start-up steps and commands.
#include "win32/WinForm.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "platform/WinHandle.h"
#include "resources/Bundle.h"
#include "resources/StringTable.h"
#include "shell/Language.h"
#include "skin/FrameStrip.h"
#include "update/DownloaderThread.h"
#include "update/LaunchSettings.h"
#include "win32/Shortcut.h"
#include "win32/WicImage.h"

WinForm* MainForm = nullptr;
WinForm* MainFormFG = nullptr;
bool foregroundDrag = false;

namespace {

const wchar_t kFormClass[] = L"TMainForm";
enum Slot { kDisabled = 0, kDown = 1, kOver = 2, kUp = 3, kFace = 4 };

std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

struct Pict {
  RgbaImage image;
  bool isPng = false;
  bool truecolour = false;
};

Pict PngPict(const std::vector<uint8_t>& png) {
  Pict p;
  p.image = DecodePng(png);
  if (p.image.null()) return Pict{};
  p.isPng = true;
  p.truecolour = IsTruecolour8Png(png);
  return p;
}

// Source-over of one straight-alpha image onto the opaque frame at (x, y).
void Blend(uint32_t* frame, int fw, int fh, const RgbaImage& image, int x, int y) {
  for (int row = std::max(0, -y); row < image.height && y + row < fh; ++row)
    for (int col = std::max(0, -x); col < image.width && x + col < fw; ++col) {
      uint32_t& d = frame[static_cast<size_t>(y + row) * static_cast<size_t>(fw) + static_cast<size_t>(x + col)];
      d = BlendOver(d, image.at(col, row));
    }
}

}  // namespace

struct WinForm::Control {
  const ControlDesign* d = nullptr;
  skin::ControlKind kind = skin::ControlKind::Panel;
  Rect rect;
  bool visible = true;
  std::atomic<int> tag{0};
  RgbaImage image;  // TImage
  // TImgBtn: the four state pictures and the face on show (slots), frames.
  Pict picts[5];
  std::vector<RgbaImage> frames[4];
  bool enabled = true, pressed = false, framesReady = false, autoSize = false;
  uint32_t framesCount = 1, interval = 1000, frameIndex = 0;
  int state = kUp;
  // TALProgressBar
  BarValues bar;
  RgbaImage barBackground, barImage, peak, decoration, bitmap;
  int decorX = 0, decorY = 0;
  // TLabel
  std::wstring caption, face;
  int pixelHeight = 0;
  COLORREF color = RGB(0, 0, 0);
  bool right = false, rtl = false;
  HFONT font = nullptr;
  ~Control() {
    if (font) DeleteObject(font);
  }
};

namespace {

class WinLabel : public ILabel {
 public:
  WinLabel(WinForm* form, WinForm::Control* c, bool log) : form_(form), c_(c), log_(log) {}
  void SetCaption(const std::u16string& text) override {
    c_->caption = W(text);
    if (log_) form_->LogStatus(text);
    form_->Changed(c_);
  }
  std::u16string Caption() const override { return U(c_->caption); }
  void SetVisible(bool visible) override {
    c_->visible = visible;
    form_->Changed(c_);
  }
  int Tag() const override { return c_->tag.load(); }
  void SetTag(int tag) override { c_->tag.store(tag); }

 private:
  WinForm* form_;
  WinForm::Control* c_;
  bool log_;
};

class WinBar : public IProgressBar {
 public:
  WinBar(WinForm* form, WinForm::Control* c) : form_(form), c_(c) {}
  void SetPosition(int64_t position) override {
    c_->bar.position = position;
    form_->ComposeBar(c_);
  }
  void SetMax(int64_t max) override {
    c_->bar.max = max;
    form_->ComposeBar(c_);
  }
  int64_t Position() const override { return c_->bar.position; }
  int64_t Max() const override { return c_->bar.max; }

 private:
  WinForm* form_;
  WinForm::Control* c_;
};

class WinButton : public IButton {
 public:
  WinButton(WinForm* form, WinForm::Control* c) : form_(form), c_(c) {}
  void SetEnabled(bool enabled) override { form_->SetButtonEnabled(c_, enabled); }
  bool Enabled() const override { return c_->enabled; }

 private:
  WinForm* form_;
  WinForm::Control* c_;
};

// ITaskbarList3 progress on the background window's taskbar button.
class WinTaskbar : public ITaskbar {
 public:
  WinTaskbar(ComPtr<ITaskbarList3> list, HWND hwnd) : list_(std::move(list)), hwnd_(hwnd) {}
  void SetProgressValue(uint64_t completed, uint64_t total) override {
    list_->SetProgressValue(hwnd_, completed, total);
  }
  void SetProgressState(TaskbarState state) override {
    list_->SetProgressState(hwnd_, state == TaskbarState::NoProgress ? TBPF_NOPROGRESS : TBPF_NORMAL);
  }

 private:
  ComPtr<ITaskbarList3> list_;
  HWND hwnd_;
};

}  // namespace

WinForm::WinForm(Role role, WinLauncherContext& context, HWND owner) : role_(role), ctx_(context) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = kFormClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  // The background window carries the taskbar button; the foreground window,
  // owned by it, stays above it and is minimised and restored with it.
  const DWORD exStyle = role_ == Role::Background ? WS_EX_APPWINDOW : 0;
  hwnd_ = CreateWindowExW(exStyle, kFormClass, WideFromUtf8(ctx_.design.caption).c_str(), WS_POPUP | WS_MINIMIZEBOX,
                          0, 0, ctx_.design.width, ctx_.design.height, owner, nullptr, GetModuleHandleW(nullptr),
                          this);
  if (!hwnd_) throw LauncherError("The launcher window could not be created (error " + std::to_string(GetLastError()) + ")");
  BuildControls();
  if (role_ == Role::Foreground) {
    lblStatusUi_ = std::make_unique<WinLabel>(this, lblStatus_, !ctx_.statusLog.empty());
    downloadStatusUi_ = std::make_unique<WinLabel>(this, downloadStatus_, false);
    speedStatusUi_ = std::make_unique<WinLabel>(this, speedStatus_, false);
    fileProgressUi_ = std::make_unique<WinBar>(this, file_progress_);
    totalProgressUi_ = std::make_unique<WinBar>(this, total_progress_);
    startUi_ = std::make_unique<WinButton>(this, StartBtn_);
    fullCheckUi_ = std::make_unique<WinButton>(this, FullCheckBtn_);
  }
}

WinForm::~WinForm() {
  worker_.reset();
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (MainFormFG == this) MainFormFG = nullptr;
  if (MainForm == this) MainForm = nullptr;
}

bool WinForm::WorkerRunning() const { return worker_ && !worker_->Finished(); }

LRESULT CALLBACK WinForm::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<WinForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<WinForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(hwnd, msg, wParam, lParam);
  try {
    return form->WndProc(msg, wParam, lParam);
  } catch (const LauncherError& e) {
    // An event's error goes to the exception display; the window stays.
    form->ctx_.ui->ShowException(Utf8ToUtf16(e.what()));
    return 0;
  }
}

LRESULT WinForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCHITTEST: return WMNCHitTest(lParam);
    case WM_MOVE:
      WMMove();
      return 0;
    case WM_PAINT:
      if (role_ == Role::Foreground) {
        Paint();
        return 0;
      }
      break;
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: MouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: MouseDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    case WM_LBUTTONUP: MouseUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, true); return 0;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: MouseUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, false); return 0;
    case WM_MOUSELEAVE:
      tracking_ = false;
      MouseLeave();
      return 0;
    case WM_TIMER: {
      const size_t i = static_cast<size_t>(wParam) - 1;
      if (i < controls_.size()) OnTimer(controls_[i].get());
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      if (this == MainForm) PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

WinForm::Control* WinForm::Find(const char* name, const char* cls) const {
  for (const auto& c : controls_)
    if (c->d->name == name) {
      if (c->d->cls != cls) throw LauncherError(std::string("The window design's ") + name + " is not a " + cls);
      return c.get();
    }
  throw LauncherError(std::string("The window design has no control ") + name);
}

void WinForm::BuildControls() {
  const FontDesign& windowFont = ctx_.design.font;
  for (const ControlDesign& d : ctx_.design.controls) {
    auto c = std::make_unique<Control>();
    Control* b = c.get();
    c->d = &d;
    c->rect = Rect{d.left, d.top, d.width, d.height};
    c->visible = d.visible;
    c->tag = d.tag;
    const auto png = [&d](const char* key) { return d.Image(key) ? *d.Image(key) : std::vector<uint8_t>(); };
    if (d.cls == "TImage") {
      c->kind = skin::ControlKind::Image;
      c->image = DecodePng(png("picture"));
      if (d.autoSize && !c->image.null()) c->rect.width = c->image.width, c->rect.height = c->image.height;
      controls_.push_back(std::move(c));
    } else if (d.cls == "TImgBtn") {
      c->kind = skin::ControlKind::Button;
      controls_.push_back(std::move(c));
      // Size and frame count first: every picture is checked against them.
      b->framesCount = d.framesCount == 0 ? 1 : d.framesCount;
      b->interval = d.interval;
      for (const auto& [key, slot] : {std::pair{"over", kOver}, {"down", kDown}, {"up", kUp}, {"dis", kDisabled}})
        if (d.Image(key)) SetPict(b, slot, png(key));
      b->autoSize = d.autoSize;
      if (d.Image("picture")) {
        b->picts[kFace] = PngPict(png("picture"));
        Show(b, kFace);
      }
      if (!d.enabled) SetButtonEnabled(b, false);
      if (b->interval > 0) SetTimer(hwnd_, controls_.size(), b->interval, nullptr);
    } else if (d.cls == "TALProgressBar") {
      c->kind = skin::ControlKind::Bar;
      c->bar = BarValues{d.width, d.height, d.min, d.max, d.position, d.direction, d.peakOffsetX, d.peakOffsetY};
      c->barBackground = DecodePng(png("background"));
      c->barImage = DecodePng(png("bar"));
      c->peak = DecodePng(png("peak"));
      c->decoration = DecodePng(png("decoration"));
      c->decorX = d.decorationOffsetX;
      c->decorY = d.decorationOffsetY;
      controls_.push_back(std::move(c));
      ComposeBar(b);
    } else if (d.cls == "TLabel") {
      c->kind = skin::ControlKind::Label;
      const FontDesign& f = d.font ? *d.font : windowFont;
      c->face = WideFromUtf8(f.name);
      c->pixelHeight = f.PixelSize();
      const uint32_t rgb = f.color.value_or(0);
      c->color = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
      c->right = d.alignment == "right";
      c->rtl = d.biDiMode == "rightToLeft";
      c->caption = WideFromUtf8(d.caption);
      controls_.push_back(std::move(c));
    } else {
      c->kind = skin::ControlKind::Panel;
      controls_.push_back(std::move(c));
    }
  }
  background_ = Find("background", "TImage");
  file_progress_ = Find("file_progress", "TALProgressBar");
  total_progress_ = Find("total_progress", "TALProgressBar");
  StartBtn_ = Find("StartBtn", "TImgBtn");
  FullCheckBtn_ = Find("FullCheckBtn", "TImgBtn");
  engBtn_ = Find("engBtn", "TImgBtn");
  secondlangBtn_ = Find("secondlangBtn", "TImgBtn");
  downloadStatus_ = Find("downloadStatus", "TLabel");
  lblStatus_ = Find("lblStatus", "TLabel");
  speedStatus_ = Find("speedStatus", "TLabel");
  fileProgress_ = Find("fileProgress", "TLabel");
  totalProgress_ = Find("totalProgress", "TLabel");
  Panel1_ = Find("Panel1", "TPanel");
  for (const auto& c : controls_)
    if (!c->d->onClick.empty() && c->kind == skin::ControlKind::Button && !CommandOfHandler(c->d->onClick))
      throw LauncherError("The window design names the unknown handler " + c->d->onClick);
}

// ---- the image button ----

void WinForm::SetPict(Control* b, int slot, std::vector<uint8_t> png) {
  b->picts[slot] = PngPict(png);
  Preprocess(b, slot);
}

void WinForm::Preprocess(Control* b, int slot) {
  std::vector<RgbaImage>& frames = b->frames[slot];
  frames.clear();
  const Pict& p = b->picts[slot];
  const StripPicture strip{p.image.width, p.image.height, p.isPng, p.truecolour};
  switch (JudgeStrip(strip, b->rect.width, b->rect.height, b->framesCount)) {
    case StripVerdict::NoFrames: return;
    case StripVerdict::Frames: frames = DecodeFrames(p.image, b->rect.width, b->rect.height, b->framesCount); return;
    case StripVerdict::Mismatch: break;
  }
  const StripMessage m = MismatchMessage(b->d->name, strip, b->rect.width, b->rect.height, b->framesCount);
  ctx_.ui->MessageBox(m.text, m.caption, MsgIcon::None);
}

void WinForm::Show(Control* b, int slot) {
  if (slot != kFace) b->picts[kFace] = b->picts[slot];
  const RgbaImage& face = b->picts[kFace].image;
  if (hwnd_) {
    RECT old{b->rect.left, b->rect.top, b->rect.right(), b->rect.bottom()};
    InvalidateRect(hwnd_, &old, FALSE);
  }
  // As the image control: an empty picture leaves the size alone.
  if (b->autoSize && !face.null()) b->rect.width = face.width, b->rect.height = face.height;
  Changed(b);
}

void WinForm::ShowFace(Control* b, int state) {
  const std::vector<RgbaImage>& frames = b->frames[state];
  if (b->frameIndex < frames.size()) {
    b->picts[kFace] = Pict{frames[b->frameIndex], true, b->picts[state].truecolour};
    Show(b, kFace);
  } else {
    Show(b, state);
  }
}

void WinForm::OnTimer(Control* b) {
  if (!b->framesReady) {
    // Set first: a tick while a message box below is open only shows a face.
    b->framesReady = true;
    for (int slot : {kOver, kDown, kUp, kDisabled}) Preprocess(b, slot);
  }
  ShowFace(b, b->state);
  b->frameIndex = (b->frameIndex + 1) % b->framesCount;
}

void WinForm::SetButtonEnabled(Control* b, bool enabled) {
  Show(b, enabled ? kUp : kDisabled);
  b->state = enabled ? kUp : kDisabled;
  b->enabled = enabled;
}

// ---- painting ----

void WinForm::Changed(Control* c) {
  if (!hwnd_) return;
  RECT r{c->rect.left, c->rect.top, c->rect.right(), c->rect.bottom()};
  InvalidateRect(hwnd_, &r, FALSE);
}

void WinForm::ComposeBar(Control* c) {
  ::ComposeBar(c->bitmap, c->bar, c->barBackground, c->barImage, c->peak, c->decoration, c->decorX, c->decorY);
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
        case skin::ControlKind::Button: Blend(frame, w, h, c->picts[kFace].image, c->rect.left, c->rect.top); break;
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
                              c->face.c_str());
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

// ---- mouse, hit testing, moving together ----

WinForm::Control* WinForm::ButtonAt(POINT p) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    const Control* c = it->get();
    if (c->visible && c->kind == skin::ControlKind::Button && c->rect.contains(p.x, p.y)) return const_cast<Control*>(c);
  }
  return nullptr;
}

void WinForm::MouseMove(POINT p) {
  if (role_ != Role::Foreground) return;
  if (!tracking_) {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd_, 0};
    tracking_ = TrackMouseEvent(&t) != FALSE;
  }
  Control* now = ButtonAt(p);
  if (now == hot_) return;
  MouseLeave();
  hot_ = now;
  if (hot_ && hot_->enabled && !hot_->pressed) {
    ShowFace(hot_, kOver);
    hot_->state = kOver;
  }
}

void WinForm::MouseLeave() {
  if (hot_ && hot_->enabled && !hot_->pressed) {
    ShowFace(hot_, kUp);
    hot_->state = kUp;
  }
  hot_ = nullptr;
}

void WinForm::MouseDown(POINT p) {
  Control* b = ButtonAt(p);
  if (!b || !b->enabled) return;
  ShowFace(b, kDown);
  b->state = kDown;
  b->pressed = true;
  pressedButton_ = b;
  SetCapture(hwnd_);
}

void WinForm::MouseUp(POINT p, bool left) {
  Control* b = pressedButton_;
  if (left) {
    pressedButton_ = nullptr;
    if (GetCapture() == hwnd_) ReleaseCapture();
  }
  if (!b) return;
  const bool click = left && b->rect.contains(p.x, p.y);
  if (left && b->enabled) {
    ShowFace(b, kUp);
    b->state = kUp;
  }
  b->pressed = false;
  // Last: the command may disable the button or close the window.
  if (click) {
    if (const std::optional<Command> command = CommandOfHandler(b->d->onClick)) RunCommand(*command);
  }
}

LRESULT WinForm::WMNCHitTest(LPARAM lParam) {
  if (!IsWindowEnabled(hwnd_)) return HTNOWHERE;
  if (role_ == Role::Background) {
    foregroundDrag = false;
    return HTCAPTION;
  }
  RECT r;
  GetWindowRect(hwnd_, &r);
  foregroundDrag = hitMask_.IsDragArea(GET_X_LPARAM(lParam) - r.left, GET_Y_LPARAM(lParam) - r.top);
  if (foregroundDrag) return HTCAPTION;
  return DefWindowProcW(hwnd_, WM_NCHITTEST, 0, lParam);
}

void WinForm::WMMove() {
  if (!IsWindowEnabled(hwnd_)) return;
  // A move the background window caused is not passed back.
  if (this == MainFormFG && !foregroundDrag) return;
  RECT r;
  if (!GetWindowRect(hwnd_, &r)) return;
  WinForm* other = (this == MainForm && MainFormFG) ? MainFormFG : MainForm;
  if (!other || other == this || !other->hwnd_) return;
  SetWindowPos(other->hwnd_, HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE);
}

void WinForm::CentreOnScreen() {
  RECT r;
  GetWindowRect(hwnd_, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- start-up ----

bool WinForm::FormCreate() {
  try {
    if (role_ == Role::Background) return BackgroundFormCreate(*this, ctx_.place);
    ForegroundFormCreate(*this, ctx_.place);
  } catch (const LauncherError& e) {
    // The rest of this window's start-up is skipped; the window stays.
    ctx_.ui->ShowException(Utf8ToUtf16(e.what()));
  }
  return true;
}

void WinForm::CreateDesktopIcon(const std::u16string& target, const std::u16string& name,
                                const std::u16string& workingFolder, const std::u16string& description) {
  const std::wstring desktop = UserDesktopFolder();
  if (desktop.empty()) return;
  ::CreateDesktopIcon(W(target), W(name), W(workingFolder), W(description), desktop);
}

void WinForm::LoadPack() {
  if (!pack_.LoadFromResource(*ctx_.place.bundle, kPackResourceId)) ctx_.ui->ExitProcess(1);
}

std::vector<uint8_t> WinForm::PackPng(int32_t number) const {
  const std::span<const uint8_t> data = pack_.GetImage(number);
  size_t length = PngStreamLength(data);
  if (length == 0) length = data.size();
  return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

RgbaImage WinForm::PackImage(int32_t number) const {
  RgbaImage image = DecodePng(PackPng(number));
  if (image.null()) throw LauncherError("Image " + std::to_string(number) + " of the skin pack is no valid PNG image");
  return image;
}

void WinForm::BackgroundSetUp() {
  LoadPack();
  const RgbaImage skinImage = PackImage(-1);
  SetWindowPos(hwnd_, nullptr, 0, 0, skinImage.width, skinImage.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  layered_ = skin::Premultiply(skinImage);
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_LAYERED);
  UpdateLayered();
  // The layered window is composed by the system from now on; its controls go.
  for (size_t i = 0; i < controls_.size(); ++i) KillTimer(hwnd_, i + 1);
  controls_.clear();
  lblStatus_ = downloadStatus_ = speedStatus_ = fileProgress_ = totalProgress_ = nullptr;
  file_progress_ = total_progress_ = StartBtn_ = FullCheckBtn_ = engBtn_ = secondlangBtn_ = Panel1_ = background_ =
      nullptr;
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

bool WinForm::RegisterFont(const std::vector<uint8_t>& data) {
  DWORD fonts = 0;
  return AddFontMemResourceEx(const_cast<uint8_t*>(data.data()), static_cast<DWORD>(data.size()), nullptr, &fonts) !=
         nullptr;
}

std::vector<skin::ShapeControl> WinForm::ShapeControls() const {
  std::vector<skin::ShapeControl> out;
  for (const auto& c : controls_) {
    skin::ShapeControl s{c->d->name, c->kind, c->rect, c->visible, c->tag.load(), {}};
    // Only a PNG face can be partly transparent.
    if (c->kind == skin::ControlKind::Button && c->picts[kFace].isPng) s.picture = c->picts[kFace].image;
    out.push_back(std::move(s));
  }
  return out;
}

void WinForm::ForegroundShape() {
  LoadPack();
  const RgbaImage skinImage = PackImage(-1);
  background_->image = skinImage;
  if (background_->d->autoSize) background_->rect.width = skinImage.width, background_->rect.height = skinImage.height;
  const std::vector<skin::ShapeControl> controls = ShapeControls();
  const skin::PixelMask region = skin::BuildWindowRegion(Panel1_->rect, controls);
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

void WinForm::CreateTaskbar() {
  taskbar_ = nullptr;
  ComPtr<ITaskbarList3> list;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, list.OutVoid()))) return;
  if (FAILED(list->HrInit())) return;
  HWND main = MainForm ? MainForm->hwnd_ : hwnd_;
  list->SetProgressState(main, TBPF_NOPROGRESS);
  taskbarObject_ = std::make_unique<WinTaskbar>(std::move(list), main);
  taskbar_ = taskbarObject_.get();
}

void WinForm::DisableStartAndFullCheck() {
  SetButtonEnabled(StartBtn_, false);
  SetButtonEnabled(FullCheckBtn_, false);
}

void WinForm::HitMaskSetUp() {
  RECT r;
  GetWindowRect(hwnd_, &r);
  hitMask_ = skin::BuildHitMask(r.right - r.left, r.bottom - r.top, ShapeControls());
}

// The launcher never loads a page: the web view is only Panel1's place.
void WinForm::CreateBrowser() {}

WorkerControls WinForm::Workers() const {
  return WorkerControls{lblStatusUi_.get(),    downloadStatusUi_.get(), speedStatusUi_.get(),
                        fileProgressUi_.get(), totalProgressUi_.get(),  startUi_.get(),
                        fullCheckUi_.get(),    const_cast<StatusTextTable*>(&StatusTexts)};
}

void WinForm::StartWorker(bool fullCheck) {
  worker_ = ::StartWorker(fullCheck, &taskbar_, Workers(), deployment_, ctx_.place);
}

void WinForm::ApplyLanguage(const std::u16string& variablePart) {
  const std::vector<std::u16string> texts = LoadLanguageBlock(*ctx_.place.bundle, languageBase_);
  LanguageTexts shown;
  StatusTexts.Update([&](std::vector<std::u16string>& table) {
    table = texts;
    shown = LanguageTextsFor(texts, lblStatus_->tag.load(), variablePart);
    if (shown.statusCaption) lblStatusUi_->SetCaption(*shown.statusCaption);
  });
  if (shown.fontFace) {
    for (Control* label : {lblStatus_, downloadStatus_, speedStatus_, totalProgress_, fileProgress_}) {
      label->face = W(*shown.fontFace);
      if (label->font) DeleteObject(label->font);
      label->font = nullptr;
      Changed(label);
    }
  }
  fileProgress_->caption = W(shown.fileProgress);
  totalProgress_->caption = W(shown.totalProgress);
  Changed(fileProgress_);
  Changed(totalProgress_);

  const auto faces = [this](Control* b, const ButtonFaces& numbers) {
    const std::vector<uint8_t> disabled = PackPng(numbers.disabled);
    SetPict(b, kDisabled, disabled);
    if (!b->enabled) Show(b, kDisabled);
    const std::vector<uint8_t> normal = PackPng(numbers.normal);
    SetPict(b, kUp, normal);
    SetPict(b, kDown, normal);
    if (b->enabled) {
      // A strip of the designed size is shown cut to its first frame: whole,
      // it would size the button to itself.
      Pict face = b->picts[kUp];
      if (IsMultiFrameStrip(face.image.width, face.image.height, b->d->width, b->d->height, b->framesCount))
        face.image = face.image.Copy(0, 0, b->d->width, b->d->height);
      b->picts[kFace] = face;
      Show(b, kFace);
    }
    SetPict(b, kOver, PackPng(numbers.hover));
  };
  faces(FullCheckBtn_, FullCheckFaces(languageBase_));
  faces(StartBtn_, StartFaces(languageBase_));
}

// ---- commands ----

void WinForm::RunCommand(Command command) {
  if (const std::u16string* address = LinkAddress(command, deployment_)) {
    // Whether the system could open it is not reported.
    if (!address->empty())
      ShellExecuteW(MainForm ? MainForm->hwnd_ : hwnd_, L"open", W(*address).c_str(), nullptr, nullptr, SW_SHOW);
    return;
  }
  switch (command) {
    case Command::Close: ExitProcessNow(0);
    case Command::Minimise:
      if (MainForm) ShowWindow(MainForm->hwnd_, SW_MINIMIZE);
      return;
    case Command::FullCheck:
      SetButtonEnabled(StartBtn_, false);
      SetButtonEnabled(FullCheckBtn_, false);
      StartWorker(true);
      return;
    case Command::Start: return StartGame();
    case Command::English: return SwitchLanguage(engBtn_->tag.load());
    case Command::SecondLanguage: return SwitchLanguage(secondlangBtn_->tag.load());
    default: return;
  }
}

void WinForm::StartGame() {
  // The whole path is the program, spaces and all; no arguments; the
  // launcher's current folder. A game that cannot be started is said so and
  // the launcher stays open to repair it, as on Linux.
  const std::wstring program = WideFromUtf8(GameProgramPath(ctx_.place.launcherFolder, launcherSettings.gameExe, '\\'));
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ctx_.ui->MessageBox(u"The game could not be started: " + U(program) + u"\nWindows error " +
                            Utf8ToUtf16(std::to_string(GetLastError())),
                        u"Error", MsgIcon::Error);
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (MainForm) PostMessageW(MainForm->hwnd_, WM_CLOSE, 0, 0);
}

void WinForm::SwitchLanguage(int language) {
  std::vector<std::u16string> texts;
  StatusTexts.Update([&](std::vector<std::u16string>& table) { texts = table; });
  const std::optional<std::u16string> variablePart =
      LanguageSwitch(language, languageBase_, texts, lblStatus_->tag.load(), lblStatusUi_->Caption());
  if (!variablePart) return;
  languageBase_ = language;
  ApplyLanguage(*variablePart);
}

// ---- entry ----

int RunWin32Launcher(const std::vector<std::string>& arguments) {
  ComApartment com;
  WinWindowThread ui;
  WinLauncherContext ctx;
  ctx.ui = &ui;
  ctx.place.ui = &ui;
  ctx.place.launcherPath = ExecutablePath().string();
  ctx.place.launcherFolder = ExecutableFolder();
  ctx.place.options = ParseWindowOptions(arguments);
  if (const wchar_t* log = _wgetenv(L"LAUNCHER_STATUS_LOG")) ctx.statusLog = Utf8FromWide(log);
  try {
    try {
      ctx.place.bundle = &ResourceBundle::Running();
      ctx.design = LoadDesign(*ctx.place.bundle);
    } catch (const LauncherError& e) {
      // A launcher that packsmith has not (or not wholly) prepared.
      ui.ShowException(Utf8ToUtf16(e.what()));
      return 1;
    }
    auto main = std::make_unique<WinForm>(WinForm::Role::Background, ctx, nullptr);
    MainForm = main.get();
    if (!MainForm->FormCreate()) return 1;
    auto fg = std::make_unique<WinForm>(WinForm::Role::Foreground, ctx, MainForm->Hwnd());
    MainFormFG = fg.get();
    MainFormFG->FormCreate();
    MainForm->CentreOnScreen();
    MainFormFG->CentreOnScreen();
    ShowWindow(MainForm->Hwnd(), SW_SHOW);
    // Wine keeps no content for a layered window updated while hidden; a
    // second update of the same pixels once it is shown costs nothing.
    MainForm->UpdateLayered();
    ShowWindow(MainFormFG->Hwnd(), SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A worker still running when the window has closed would keep a
    // closed launcher downloading: end at once, as the close button does.
    if (MainFormFG && MainFormFG->WorkerRunning()) ExitProcessNow(0);
    ui.Shutdown();
    fg.reset();
    main.reset();
  } catch (const LauncherError& e) {
    ui.ShowException(Utf8ToUtf16(e.what()));
  } catch (const std::exception&) {
    ui.ShowException(u"");
  }
  return 0;
}
