// TMainForm on Win32: the windows, their messages and the controls built
// from the design.
#include "win32/WinForm.h"

#include <windowsx.h>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "platform/WinHandle.h"
#include "update/DownloaderThread.h"
#include "win32/WicImage.h"

namespace {

// The design's font quality as GDI takes it; none given: the system's
// default.
BYTE FontQuality(const std::string& quality) {
  // Compared without regard to case, so "ClearType" finds the first entry; an empty or unknown
  // name falls through to the default.
  static const std::pair<const char*, BYTE> names[] = {
      {"cleartype", CLEARTYPE_QUALITY},           {"antialiased", ANTIALIASED_QUALITY},
      {"nonantialiased", NONANTIALIASED_QUALITY}, {"proof", PROOF_QUALITY},
      {"draft", DRAFT_QUALITY},                   {"cleartypenatural", CLEARTYPE_NATURAL_QUALITY},
  };
  for (const auto& [name, value] : names)
    if (_stricmp(quality.c_str(), name) == 0) return value;
  return DEFAULT_QUALITY;
}

}  // namespace

// A form's destructor clears whichever of the two pointers names it. The message code compares
// this with MainForm to tell the background window from the other.
WinForm* MainForm = nullptr;
WinForm* MainFormFG = nullptr;
bool foregroundDrag = false;

WinForm::WinForm(Role role, WinLauncherContext& context, HWND owner) : LauncherForm(role), ctx_(context) {
  // A static initialiser runs once in the process, so a second form uses the class the first one
  // registered. A failed registration shows as a failed CreateWindowExW below.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A double click reaches the buttons as a press of its own (the Qt
    // window's rule: the second press of a double click arms no click).
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  CheckDesignControls(ctx_.design);
  // The background window carries the taskbar button; the foreground window,
  // owned by it, stays above it and is minimised and restored with it.
  const DWORD exStyle = role == Role::Background ? WS_EX_APPWINDOW : 0;
  // The last argument brings this to Proc while the call is still running, so messages can reach
  // WndProc before hwnd_ is assigned here and before controls_ has entries. A popup without a
  // frame makes the client area exactly the design's size.
  hwnd_ = CreateWindowExW(exStyle, kClassName, WideFromUtf8(ctx_.design.caption).c_str(), WS_POPUP | WS_MINIMIZEBOX,
                          0, 0, ctx_.design.width, ctx_.design.height, owner, nullptr, GetModuleHandleW(nullptr),
                          this);
  if (!hwnd_) throw LauncherError("The launcher window could not be created (error " + std::to_string(GetLastError()) + ")");
  // Needs the window, since the buttons' timers are set on hwnd_. BindShell comes after it because
  // the adapters point into controls_.
  BuildControls();
  if (role == Role::Foreground) BindShell();
}

WinForm::~WinForm() {
  // The worker goes first: while it lives it may still reach this form's labels, bars and buttons.
  worker.reset();
  if (hwnd_ && IsWindow(hwnd_)) {
    // With the form pointer cleared, the messages that DestroyWindow sends go to DefWindowProcW
    // and not into a form half destroyed. The IsWindow test is for a window that WM_CLOSE, or the
    // end of its owner, has already destroyed.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (MainFormFG == this) MainFormFG = nullptr;
  if (MainForm == this) MainForm = nullptr;
}

LRESULT CALLBACK WinForm::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // hwnd_ is set here because WndProc hands it to DefWindowProcW before CreateWindowExW has
  // returned it.
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<WinForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<WinForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Windows sends some messages before WM_NCCREATE, and more once the destructor has cleared the
  // pointer; neither has a form to go to.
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
  // Signed coordinates, which can be negative while the mouse is captured. Only the mouse cases
  // use them; the hit test gets lParam itself, as its point is in screen coordinates.
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (msg) {
    case WM_NCHITTEST: return WMNCHitTest(lParam);
    case WM_MOVE:
      WMMove();
      return 0;
    case WM_PAINT:
      if (role() == Role::Foreground) {
        Paint();
        return 0;
      }
      // The background window's paint goes to DefWindowProcW, which validates the area; otherwise
      // Windows would keep sending WM_PAINT.
      break;
    // Claims that the background is erased, so no blank fill flickers before the paint.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: MouseMove(at); return 0;
    case WM_LBUTTONDOWN: MouseDown(at, true); return 0;
    case WM_LBUTTONDBLCLK: MouseDown(at, false); return 0;
    case WM_LBUTTONUP: MouseUp(at, true); return 0;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: MouseUp(at, false); return 0;
    case WM_MOUSELEAVE:
      // Windows ends its mouse tracking with this message, so it has to be requested again.
      tracking_ = false;
      MouseLeave();
      return 0;
    case WM_TIMER: {
      // Timer ids are the control's index plus one: id 3 is controls_[2]. An id of 0 wraps to a
      // huge index and fails the range test.
      const size_t i = static_cast<size_t>(wParam) - 1;
      if (i < controls_.size()) OnTimer(*controls_[i]);
      return 0;
    }
    case WM_SIZE:
      // The foreground window goes and comes with the background window.
      // Windows hides and shows an owned window along with its owner;
      // wine leaves it on screen, and shows a restored layered window
      // without its content until it is given again.
      if (this == MainForm && MainFormFG) {
        if (wParam == SIZE_MINIMIZED) ShowWindow(MainFormFG->Hwnd(), SW_HIDE);
        // Nothing is left to do where Windows has already shown the owned window. SW_SHOWNA shows
        // it without taking the activation.
        if (wParam == SIZE_RESTORED && !IsWindowVisible(MainFormFG->Hwnd())) {
          UpdateLayered();
          ShowWindow(MainFormFG->Hwnd(), SW_SHOWNA);
        }
      }
      break;
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // Only the end of the background window ends the message loop.
      if (this == MainForm) PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void WinForm::BuildControls() {
  const FontDesign& windowFont = ctx_.design.font;
  for (const ControlDesign& d : ctx_.design.controls) {
    // Each design entry gets a record, an unknown class as a Panel, so that an index means the
    // same control in the design and in controls_; Bound relies on that. The records are allocated
    // singly because pointers to them must survive the vector's growth.
    controls_.push_back(std::make_unique<WinControl>());
    WinControl& c = *controls_.back();
    c.d = &d;
    c.rect = Rect{d.left, d.top, d.width, d.height};
    c.visible = d.visible;
    c.tag = d.tag;
    // A missing picture becomes empty bytes, which DecodePng turns into a null image.
    const auto png = [&d](const char* key) { return d.Image(key) ? *d.Image(key) : std::vector<uint8_t>(); };
    if (d.cls == "TImage") {
      c.kind = skin::ControlKind::Image;
      c.image = DecodePng(png("picture"));
      // The picture's own size replaces the design's, unless it could not be decoded.
      if (d.autoSize && !c.image.null()) c.rect.width = c.image.width, c.rect.height = c.image.height;
    } else if (d.cls == "TImgBtn") {
      c.kind = skin::ControlKind::Button;
      // Size and frame count first: every picture is checked against them.
      c.states.SetFramesCount(d.framesCount);
      c.interval = d.interval;
      using skin::ButtonState;
      for (const auto& [key, state] : {std::pair{"over", ButtonState::Over}, {"down", ButtonState::Down},
                                       {"up", ButtonState::Up}, {"dis", ButtonState::Disabled}})
        if (d.Image(key)) SetStatePng(c, state, png(key));
      // Set after the state pictures, so those are stored with autoSize still false and only the
      // picture shown next finds it in force.
      c.autoSize = d.autoSize;
      if (d.Image("picture")) Show(c, PngPict(png("picture")));
      if (!d.enabled) SetButtonEnabled(c, false);
      // The size after the push is this control's index plus one, so an id is never 0, the value
      // for no timer.
      c.timerId = controls_.size();
      if (c.interval > 0) SetTimer(hwnd_, c.timerId, c.interval, nullptr);
    } else if (d.cls == "TALProgressBar") {
      c.kind = skin::ControlKind::Bar;
      // Filled by position, so the order must match the fields of BarValues. ComposeBar comes last
      // because it needs the values and the pictures.
      c.bar = BarValues{d.width, d.height, d.min, d.max, d.position, d.direction, d.peakOffsetX, d.peakOffsetY};
      c.barBackground = DecodePng(png("background"));
      c.barImage = DecodePng(png("bar"));
      c.peak = DecodePng(png("peak"));
      c.decoration = DecodePng(png("decoration"));
      c.decorX = d.decorationOffsetX;
      c.decorY = d.decorationOffsetY;
      ComposeBar(c);
    } else if (d.cls == "TLabel") {
      c.kind = skin::ControlKind::Label;
      const FontDesign& f = d.font ? *d.font : windowFont;
      c.fontFace = WideFromUtf8(f.name);
      c.pixelHeight = f.PixelSize();
      // The design holds 0xRRGGBB, while a COLORREF has red in the lowest byte: 0x3366FF becomes
      // 0xFF6633. No colour given means black.
      const uint32_t rgb = f.color.value_or(0);
      c.color = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
      c.right = d.alignment == "right";
      c.rtl = d.biDiMode == "rightToLeft";
      c.quality = FontQuality(f.quality);
      c.caption = WideFromUtf8(d.caption);
    } else {
      c.kind = skin::ControlKind::Panel;
    }
  }
}

WinControl& WinForm::Bound(const char* name) const { return *controls_[ControlIndex(ctx_.design, name)]; }

void WinForm::BindShell() {
  Controls c;
  // The form owns the adapters through unique_ptr, so the plain pointers handed out stay valid
  // while the vectors grow.
  const auto label = [this](const char* name, bool log = false) {
    labels_.push_back(std::make_unique<WinLabel>(this, &Bound(name), log));
    return labels_.back().get();
  };
  const auto bar = [this](const char* name) {
    bars_.push_back(std::make_unique<WinBar>(this, &Bound(name)));
    return bars_.back().get();
  };
  const auto button = [this](const char* name) {
    buttons_.push_back(std::make_unique<WinButton>(this, &Bound(name)));
    return buttons_.back().get();
  };
  // The one label that can write to the status log, and only when a log is configured.
  c.lblStatus = label("lblStatus", !ctx_.statusLog.empty());
  c.downloadStatus = label("downloadStatus");
  c.speedStatus = label("speedStatus");
  c.fileProgress = label("fileProgress");
  c.totalProgress = label("totalProgress");
  c.file_progress = bar("file_progress");
  c.total_progress = bar("total_progress");
  c.StartBtn = button("StartBtn");
  c.FullCheckBtn = button("FullCheckBtn");
  BindShellControls(c);
}
