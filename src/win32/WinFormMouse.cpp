// TMainForm on Win32: the mouse on the buttons, hit testing for dragging,
// and the two windows moving together.
#include "win32/WinForm.h"

#include <windowsx.h>

// Routes the mouse to windowless buttons and keeps the two windows together. A press stores the
// button and captures the mouse, so its release returns to the same button wherever the pointer
// is. Hit testing sets foregroundDrag, which WMMove then reads to tell which window leads.
WinControl* WinForm::ButtonAt(POINT p) const {
  // Paint draws the list from its start, so walking it backwards finds the topmost button first.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    WinControl* c = it->get();
    if (c->visible && c->kind == skin::ControlKind::Button && c->rect.contains(p.x, p.y)) return c;
  }
  return nullptr;
}

void WinForm::MouseMove(POINT p) {
  if (role() != Role::Foreground) return;
  if (!tracking_) {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd_, 0};
    // One request yields one leave message; a failed request is tried again on the next move.
    tracking_ = TrackMouseEvent(&t) != FALSE;
  }
  WinControl* now = ButtonAt(p);
  if (now == hot_) return;
  MouseLeave();
  hot_ = now;
  if (hot_) {
    Wake(*hot_);
    ShowFace(*hot_, hot_->states.Enter());
  }
}

void WinForm::MouseLeave() {
  if (hot_) {
    Wake(*hot_);
    ShowFace(*hot_, hot_->states.Leave());
  }
  hot_ = nullptr;
}

void WinForm::MouseDown(POINT p, bool armClick) {
  WinControl* b = ButtonAt(p);
  if (!b || !b->states.Enabled()) return;
  Wake(*b);
  ShowFace(*b, b->states.Press(armClick));
  pressedButton_ = b;
  SetCapture(hwnd_);
}

void WinForm::MouseUp(POINT p, bool left) {
  WinControl* b = pressedButton_;
  // Another button's release leaves the press and the capture in place.
  if (left) {
    pressedButton_ = nullptr;
    if (GetCapture() == hwnd_) ReleaseCapture();
  }
  if (!b) return;
  Wake(*b);
  const skin::ButtonStates::Release r = b->states.ReleaseButton(left, b->rect.contains(p.x, p.y));
  ShowFace(*b, r.face);
  // Last: the command may disable the button or close the window.
  if (r.click) {
    if (const std::optional<Command> command = CommandOfHandler(b->d->onClick)) RunCommand(*command);
  }
}

LRESULT WinForm::WMNCHitTest(LPARAM lParam) {
  if (!IsWindowEnabled(hwnd_)) return HTNOWHERE;
  if (role() == Role::Background) {
    foregroundDrag = false;
    return HTCAPTION;
  }
  RECT r;
  GetWindowRect(hwnd_, &r);
  // Screen to window coordinates: x 510 with the window's left at 500 tests column 10.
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
  // In a foreground drag the background's own WM_MOVE puts the foreground where it already is,
  // which ends the exchange.
  SetWindowPos(other->hwnd_, HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE);
}

void WinForm::CentreOnScreen() {
  RECT r;
  GetWindowRect(hwnd_, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
