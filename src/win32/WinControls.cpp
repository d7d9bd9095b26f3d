/*
 * Gives the update engine and the shared form their views of the window's controls. Labels and
 * bars store the new value in their WinControl and then have the form redraw it; buttons pass the
 * whole call to the form, and the taskbar goes straight to the shell.
 */
#include "win32/WinControls.h"

#include "skin/FrameStrip.h"
#include "win32/WicImage.h"
#include "win32/WinForm.h"

namespace {
// Copies unit by unit: wchar_t has 16 bits on Windows, so surrogate pairs come through unchanged.
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

WinPict PngPict(const std::vector<uint8_t>& png) {
  WinPict p;
  p.image = DecodePng(png);
  if (p.image.null()) return WinPict{};
  p.isPng = true;
  p.truecolour = IsTruecolour8Png(png);
  return p;
}

void WinLabel::SetCaption(const std::u16string& text) {
  c_->caption = W(text);
  if (log_) form_->LogStatus(text);
  form_->Changed(*c_);
}

std::u16string WinLabel::Caption() const { return U(c_->caption); }

void WinLabel::SetVisible(bool visible) {
  c_->visible = visible;
  form_->Changed(*c_);
}

void WinBar::SetPosition(int64_t position) {
  c_->bar.position = position;
  form_->ComposeBar(*c_);
}

// A new maximum needs a new picture too: position 50 is half of 100 but a quarter of 200.
void WinBar::SetMax(int64_t max) {
  c_->bar.max = max;
  form_->ComposeBar(*c_);
}

void WinButton::SetEnabled(bool enabled) { form_->SetButtonEnabled(*c_, enabled); }

void WinButton::SetStatePng(skin::ButtonState state, const std::vector<uint8_t>& png) {
  form_->SetStatePng(*c_, state, png);
}

void WinButton::ShowPng(const std::vector<uint8_t>& png, bool firstFrame) { form_->ShowPng(*c_, png, firstFrame); }

void WinTaskbar::SetProgressValue(uint64_t completed, uint64_t total) {
  list_->SetProgressValue(hwnd_, completed, total);
}

void WinTaskbar::SetProgressState(TaskbarState state) {
  list_->SetProgressState(hwnd_, state == TaskbarState::NoProgress ? TBPF_NOPROGRESS : TBPF_NORMAL);
}
