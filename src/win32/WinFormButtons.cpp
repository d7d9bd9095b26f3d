// TMainForm on Win32: the image buttons' pictures, faces and frame ticks;
// the states themselves follow skin::ButtonStates.
#include "skin/FrameStrip.h"
#include "win32/WinForm.h"

using skin::ButtonState;

namespace {
uint64_t NowMs() { return GetTickCount64(); }
}  // namespace

void WinForm::Wake(WinControl& b) {
  if (b.states.Resume(NowMs(), b.interval) && b.interval > 0 && b.timerId) SetTimer(hwnd_, b.timerId, b.interval, nullptr);
}

void WinForm::SetStatePng(WinControl& b, ButtonState state, const std::vector<uint8_t>& png) {
  Wake(b);
  b.Pict(state) = PngPict(png);
  Preprocess(b, state);
}

void WinForm::Preprocess(WinControl& b, ButtonState state) {
  std::vector<RgbaImage>& frames = b.Frames(state);
  frames.clear();
  b.states.ForgetFace();
  const WinPict& p = b.Pict(state);
  const StripPicture strip{p.image.width, p.image.height, p.isPng, p.truecolour};
  const uint32_t framesCount = b.states.FramesCount();
  switch (JudgeStrip(strip, b.rect.width, b.rect.height, framesCount)) {
    case StripVerdict::NoFrames: return;
    case StripVerdict::Frames: frames = DecodeFrames(p.image, b.rect.width, b.rect.height, framesCount); return;
    case StripVerdict::Mismatch: break;
  }
  const StripMessage m = MismatchMessage(b.d->name, strip, b.rect.width, b.rect.height, framesCount);
  ctx_.ui->MessageBox(m.text, m.caption, MsgIcon::None);
}

void WinForm::Show(WinControl& b, const WinPict& face) {
  Changed(b);  // where it was
  b.face = face;
  // As the image control: an empty picture leaves the size alone.
  if (b.autoSize && !face.image.null()) b.rect.width = face.image.width, b.rect.height = face.image.height;
  Changed(b);
}

void WinForm::ShowFace(WinControl& b, std::optional<ButtonState> state) {
  if (!state) return;
  const std::vector<RgbaImage>& frames = b.Frames(*state);
  // The lists are rebuilt lazily after FramesCount changes; an index beyond
  // a list that is still the old length shows the picture itself.
  const std::optional<uint32_t> frame = b.states.FaceFrame(frames.size());
  // The face already on show (a tick of a button that does not animate):
  // nothing to repaint.
  if (!b.states.Showing(*state, frame)) return;
  if (frame) {
    Show(b, WinPict{frames[*frame], true, b.Pict(*state).truecolour});
  } else {
    Show(b, b.Pict(*state));
  }
}

void WinForm::OnTimer(WinControl& b) {
  if (b.states.TakeRebuild())
    for (ButtonState s : {ButtonState::Over, ButtonState::Down, ButtonState::Up, ButtonState::Disabled})
      Preprocess(b, s);
  ShowFace(b, b.states.State());
  b.states.Advance();
  // Nothing will change until an event does: no more ticks until then.
  if (b.timerId && !b.states.NeedsTicks(b.Frames(b.states.State()).size())) {
    KillTimer(hwnd_, b.timerId);
    b.states.Pause(NowMs());
  }
}

void WinForm::SetButtonEnabled(WinControl& b, bool enabled) {
  Wake(b);
  const ButtonState state = b.states.SetEnabled(enabled);
  Show(b, b.Pict(state));
  b.states.Showing(state, std::nullopt);  // the picture itself, whole
}

void WinForm::ShowPng(WinControl& b, const std::vector<uint8_t>& png, bool firstFrame) {
  Wake(b);
  WinPict face = PngPict(png);
  if (firstFrame) face.image = face.image.Copy(0, 0, b.d->width, b.d->height);
  Show(b, face);
  b.states.ForgetFace();
}
