#include "controls/ImgBtn.h"

#include <QEnterEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/Error.h"
#include "skin/FrameStrip.h"

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// One layout for the XOR step: 0xAARRGGBB words, alpha kept as decoded.
QImage AsWords(const QImage& image) {
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
  // A press on the button, enabled or not, never reaches the window beneath
  // (where it would start a drag): buttons are not drag areas.
  setAttribute(Qt::WA_NoMousePropagation);
  MessageBoxHook = [](const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
  };
  connect(&timer_, &QTimer::timeout, this, &TImgBtn::OnTimer);
  timer_.start(static_cast<int>(interval_));
}

TImgBtn::~TImgBtn() { timer_.stop(); }

TImgBtn::Pict TImgBtn::FromPng(const QByteArray& png) {
  Pict pict;
  if (png.isEmpty() || !pict.image.loadFromData(png, "PNG")) return Pict{};
  pict.isPng = true;
  // Qt turns palette PNGs with transparency into 32-bit images as well, so
  // the decoded image cannot tell; the PNG's header can.
  pict.truecolour = IsTruecolour8Png(std::span(reinterpret_cast<const uint8_t*>(png.constData()), static_cast<size_t>(png.size())));
  return pict;
}

TImgBtn::Pict TImgBtn::FromImage(const QImage& image) { return Pict{image, false, false}; }

void TImgBtn::SetOverPict(const QImage& picture) { SetStatePict(overPict_, FromImage(picture)); }
void TImgBtn::SetDownPict(const QImage& picture) { SetStatePict(downPict_, FromImage(picture)); }
void TImgBtn::SetUpPict(const QImage& picture) { SetStatePict(upPict_, FromImage(picture)); }
void TImgBtn::SetDisPict(const QImage& picture) { SetStatePict(disPict_, FromImage(picture)); }
void TImgBtn::SetOverPictPng(const QByteArray& png) { SetStatePict(overPict_, FromPng(png)); }
void TImgBtn::SetDownPictPng(const QByteArray& png) { SetStatePict(downPict_, FromPng(png)); }
void TImgBtn::SetUpPictPng(const QByteArray& png) { SetStatePict(upPict_, FromPng(png)); }
void TImgBtn::SetDisPictPng(const QByteArray& png) { SetStatePict(disPict_, FromPng(png)); }

void TImgBtn::Wake() {
  if (states_.Resume(NowMs(), interval_) && interval_ > 0)
    timer_.start(static_cast<int>(std::min<uint32_t>(interval_, INT32_MAX)));
}

void TImgBtn::SetStatePict(Pict& target, Pict picture) {
  Wake();
  target = std::move(picture);
  OnChange(&target.image);
}

void TImgBtn::OnChange(const QImage* sender) {
  for (TButtonState state : {Over, Down, Up, Disabled}) {
    if (sender == &StatePict(state).image) {
      preprocess(StatePict(state), FrameList(state));
      return;
    }
  }
  throw LauncherError("Invalid picture!");
}

TImgBtn::Pict& TImgBtn::StatePict(TButtonState state) {
  switch (state) {
    case Disabled: return disPict_;
    case Down: return downPict_;
    case Over: return overPict_;
    case Up: break;
  }
  return upPict_;
}

std::vector<QImage>& TImgBtn::FrameList(TButtonState state) {
  switch (state) {
    case Disabled: return disFrames_;
    case Down: return downFrames_;
    case Over: return overFrames_;
    case Up: break;
  }
  return upFrames_;
}

const std::vector<QImage>& TImgBtn::Frames(TButtonState state) const {
  return const_cast<TImgBtn*>(this)->FrameList(state);
}

bool TImgBtn::preprocess(const Pict& picture, std::vector<QImage>& frames) {
  frames.clear();
  states_.ForgetFace();
  const QImage& image = picture.image;
  const StripPicture p{image.width(), image.height(), picture.isPng, picture.truecolour};
  const int w = width();
  const int h = height();
  const uint32_t framesCount = states_.FramesCount();
  switch (JudgeStrip(p, w, h, framesCount)) {
    case StripVerdict::NoFrames: return true;
    case StripVerdict::Frames: {
      QImage words = AsWords(image);
      RgbaImage strip(words.width(), words.height());
      for (int y = 0; y < words.height(); ++y)
        std::memcpy(&strip.pixels[static_cast<size_t>(y) * static_cast<size_t>(w)], words.constScanLine(y),
                    static_cast<size_t>(w) * 4);
      frames.reserve(framesCount);
      for (const RgbaImage& f : DecodeFrames(strip, w, h, framesCount)) {
        QImage frame(w, h, words.format());
        for (int y = 0; y < h; ++y)
          std::memcpy(frame.scanLine(y), &f.pixels[static_cast<size_t>(y) * static_cast<size_t>(w)],
                      static_cast<size_t>(w) * 4);
        frames.push_back(std::move(frame));
      }
      return true;
    }
    case StripVerdict::Mismatch: break;
  }
  const StripMessage m = MismatchMessage(objectName().toStdString(), p, w, h, framesCount);
  // The box runs its own event loop; the window may go away meanwhile.
  QPointer<TImgBtn> alive(this);
  ShowMessage(QString::fromStdU16String(m.text), QString::fromStdU16String(m.caption));
  return !alive.isNull();
}

void TImgBtn::ShowMessage(const QString& text, const QString& caption) {
  // A copy: the hook may be replaced, or the button destroyed, while it runs.
  const auto hook = MessageBoxHook;
  if (hook) hook(text, caption);
}

void TImgBtn::OnTimer() {
  if (states_.TakeRebuild()) {
    for (TButtonState state : {Over, Down, Up, Disabled}) {
      if (!preprocess(StatePict(state), FrameList(state))) return;
    }
  }
  ShowFace(ButtonState());
  states_.Advance();
  // Nothing will change until an event does: no more ticks until then.
  if (!states_.NeedsTicks(FrameList(ButtonState()).size())) {
    timer_.stop();
    states_.Pause(NowMs());
  }
}

void TImgBtn::ShowFace(std::optional<skin::ButtonState> state) {
  if (state) ShowFace(static_cast<TButtonState>(*state));
}

void TImgBtn::ShowFace(TButtonState state) {
  const std::vector<QImage>& frames = FrameList(state);
  // The lists are rebuilt lazily after FramesCount changes; an index beyond
  // a list that is still the old length shows the picture itself.
  const std::optional<uint32_t> frame = states_.FaceFrame(frames.size());
  // The face already on show (a tick of a button that does not animate):
  // nothing to repaint.
  if (!states_.Showing(static_cast<skin::ButtonState>(state), frame)) return;
  if (frame) {
    Show(Pict{frames[*frame], true, StatePict(state).truecolour});
  } else {
    Show(StatePict(state));
  }
}

void TImgBtn::Show(const Pict& picture) {
  picture_ = picture;
  // As the platform's image control: an empty picture leaves the size alone.
  if (autoSize_ && !picture_.image.isNull()) resize(picture_.image.size());
  update();
}

void TImgBtn::SetPicture(const QImage& picture) {
  Wake();
  Show(FromImage(picture));
  states_.ForgetFace();
}

void TImgBtn::SetPicturePng(const QByteArray& png) {
  Wake();
  Show(FromPng(png));
  states_.ForgetFace();
}

void TImgBtn::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  if (autoSize_ && !picture_.image.isNull()) resize(picture_.image.size());
}

void TImgBtn::SetEnabled(bool enabled) {
  Wake();
  const skin::ButtonState state = states_.SetEnabled(enabled);
  Show(StatePict(static_cast<TButtonState>(state)));
  states_.Showing(state, std::nullopt);  // the picture itself, whole
  update();
  QWidget::setEnabled(enabled);
}

void TImgBtn::SetFramesCount(uint32_t count) {
  Wake();
  states_.SetFramesCount(count);
}

void TImgBtn::SetInterval(uint32_t interval) {
  states_.Resume(NowMs(), interval_);
  interval_ = interval;
  // As the platform's timer: an interval of 0 means no ticks at all (a Qt
  // timer of 0 ms would instead fire whenever the event loop is idle).
  if (interval_ == 0) {
    timer_.stop();
  } else {
    timer_.start(static_cast<int>(std::min<uint32_t>(interval_, INT32_MAX)));
  }
}

void TImgBtn::paintEvent(QPaintEvent*) {
  if (picture_.image.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, picture_.image);
}

void TImgBtn::mousePressEvent(QMouseEvent* event) { Press(event, true); }

// The second press of a double click presses the button like any other but,
// as on the platform the launcher comes from, its release is no click: a
// double click runs the command once.
void TImgBtn::mouseDoubleClickEvent(QMouseEvent* event) { Press(event, false); }

void TImgBtn::Press(QMouseEvent* event, bool armClick) {
  Wake();
  if (event->button() == Qt::LeftButton) ShowFace(states_.Press(armClick));
  event->accept();
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  Wake();
  const skin::ButtonStates::Release r =
      states_.ReleaseButton(event->button() == Qt::LeftButton, rect().contains(event->position().toPoint()));
  ShowFace(r.face);
  event->accept();
  // Last: the handler may disable the button or close the window.
  if (r.click) emit clicked();
}

void TImgBtn::enterEvent(QEnterEvent*) {
  Wake();
  ShowFace(states_.Enter());
}

void TImgBtn::leaveEvent(QEvent*) {
  Wake();
  ShowFace(states_.Leave());
}
