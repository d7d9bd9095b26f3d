#pragma once
// The Win32 window's windowless controls: what each one shows, and the
// update engine's and the shared form's views of them.
#include <windows.h>

#include <shobjidl.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/FrontEnd.h"
#include "shell/LauncherForm.h"
#include "skin/BarGeometry.h"
#include "skin/ButtonStates.h"
#include "skin/Design.h"
#include "skin/Image.h"
#include "skin/Shape.h"
#include "win32/ComPtr.h"

class WinForm;

// A picture of an image button: the pixels as decoded and whether they came
// from PNG data (and, if so, whether that PNG is truecolour with 8-bit
// samples).
struct WinPict {
  RgbaImage image;
  bool isPng = false;
  bool truecolour = false;
};
WinPict PngPict(const std::vector<uint8_t>& png);

struct WinControl {
  const ControlDesign* d = nullptr;
  skin::ControlKind kind = skin::ControlKind::Panel;
  Rect rect;
  bool visible = true;
  std::atomic<int> tag{0};
  RgbaImage image;  // TImage
  // TImgBtn: the four state pictures (by skin::ButtonState), the face on
  // show and each state's frames.
  WinPict picts[4], face;
  std::vector<RgbaImage> frames[4];
  skin::ButtonStates states;
  bool autoSize = false;
  uint32_t interval = 1000;
  UINT_PTR timerId = 0;  // the window's timer of this button; 0: none
  // TALProgressBar
  BarValues bar;
  RgbaImage barBackground, barImage, peak, decoration, bitmap;
  int decorX = 0, decorY = 0;
  // TLabel
  std::wstring caption, fontFace;
  int pixelHeight = 0;
  COLORREF color = RGB(0, 0, 0);
  bool right = false, rtl = false;
  BYTE quality = DEFAULT_QUALITY;  // the design's font quality
  HFONT font = nullptr;
  HFONT fallbackFont = nullptr;  // for text the label's font has no glyphs for
  int baselineShift = 0;  // set with font

  WinControl() = default;
  WinControl(const WinControl&) = delete;
  WinControl& operator=(const WinControl&) = delete;
  ~WinControl() {
    if (font) DeleteObject(font);
    if (fallbackFont) DeleteObject(fallbackFont);
  }
  WinPict& Pict(skin::ButtonState s) { return picts[static_cast<int>(s)]; }
  std::vector<RgbaImage>& Frames(skin::ButtonState s) { return frames[static_cast<int>(s)]; }
};

class WinLabel : public ILabel {
 public:
  // log: every caption is also appended to the form's status log.
  WinLabel(WinForm* form, WinControl* c, bool log) : form_(form), c_(c), log_(log) {}
  void SetCaption(const std::u16string& text) override;
  std::u16string Caption() const override;
  void SetVisible(bool visible) override;
  int Tag() const override { return c_->tag.load(); }
  void SetTag(int tag) override { c_->tag.store(tag); }

 private:
  WinForm* form_;
  WinControl* c_;
  bool log_;
};

class WinBar : public IProgressBar {
 public:
  WinBar(WinForm* form, WinControl* c) : form_(form), c_(c) {}
  void SetPosition(int64_t position) override;
  void SetMax(int64_t max) override;
  int64_t Position() const override { return c_->bar.position; }
  int64_t Max() const override { return c_->bar.max; }

 private:
  WinForm* form_;
  WinControl* c_;
};

class WinButton : public ISkinButton {
 public:
  WinButton(WinForm* form, WinControl* c) : form_(form), c_(c) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return c_->states.Enabled(); }
  void SetStatePng(skin::ButtonState state, const std::vector<uint8_t>& png) override;
  void ShowPng(const std::vector<uint8_t>& png, bool firstFrame) override;
  uint32_t FramesCount() const override { return c_->states.FramesCount(); }

 private:
  WinForm* form_;
  WinControl* c_;
};

// ITaskbarList3 progress on the background window's taskbar button.
class WinTaskbar : public ITaskbar {
 public:
  WinTaskbar(ComPtr<ITaskbarList3> list, HWND hwnd) : list_(std::move(list)), hwnd_(hwnd) {}
  void SetProgressValue(uint64_t completed, uint64_t total) override;
  void SetProgressState(TaskbarState state) override;

 private:
  ComPtr<ITaskbarList3> list_;
  HWND hwnd_;
};
