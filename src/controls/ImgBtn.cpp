#include "controls/ImgBtn.h"

#include <QEnterEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Error.h"

namespace {

// The XOR decoding works on three colour bytes per pixel with the alpha
// apart, which only a truecolour PNG with 8-bit samples (colour type 2 or 6)
// gives. Qt turns palette PNGs with transparency into 32-bit images as well,
// so the decoded QImage cannot tell; the IHDR chunk can.
bool IsTruecolour8(const QByteArray& png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 26) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(png.constData());
  if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  if (std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
  const unsigned bitDepth = bytes[24];
  const unsigned colourType = bytes[25];
  return bitDepth == 8 && (colourType == 2 || colourType == 6);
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
  pict.truecolour = IsTruecolour8(png);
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

void TImgBtn::SetStatePict(Pict& target, Pict picture) {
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
  const QImage& image = picture.image;
  if (image.isNull()) return true;
  const int w = width();
  const int h = height();
  if (image.width() == w && image.height() == h) return true;
  if (!picture.isPng) return true;
  const uint64_t stripHeight = uint64_t{framesCount_} * static_cast<uint64_t>(h);
  // A palette or grey strip cannot carry colour deltas: refused like a
  // strip of the wrong size.
  if (picture.truecolour && image.width() == w && static_cast<uint64_t>(image.height()) == stripHeight) {
    const QImage strip = AsWords(image);
    frames.reserve(framesCount_);
    frames.push_back(strip.copy(0, 0, w, h));
    for (uint32_t k = 1; k < framesCount_; ++k) {
      QImage frame = frames.back().copy();
      for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const auto* delta = reinterpret_cast<const QRgb*>(strip.constScanLine(static_cast<int>(k) * h + y));
        for (int x = 0; x < w; ++x) out[x] ^= delta[x] & 0x00ffffffu;
      }
      frames.push_back(std::move(frame));
    }
    return true;
  }
  const QString text = QString::fromUtf8("Wymiarowości się nie zgadzają w \"") + objectName() + QStringLiteral("\".");
  const QString caption = QStringLiteral("%1x%2; %3x%4")
                              .arg(image.width())
                              .arg(image.height())
                              .arg(w)
                              .arg(static_cast<qulonglong>(stripHeight));
  // The box runs its own event loop; the window may go away meanwhile.
  QPointer<TImgBtn> alive(this);
  ShowMessage(text, caption);
  return !alive.isNull();
}

void TImgBtn::ShowMessage(const QString& text, const QString& caption) {
  // A copy: the hook may be replaced, or the button destroyed, while it runs.
  const auto hook = MessageBoxHook;
  if (hook) hook(text, caption);
}

void TImgBtn::OnTimer() {
  if (!framesReady_) {
    // Set first: a tick arriving while a message box below is open only shows
    // a face and advances the frame.
    framesReady_ = true;
    for (TButtonState state : {Over, Down, Up, Disabled}) {
      if (!preprocess(StatePict(state), FrameList(state))) return;
    }
  }
  ShowFace(buttonState_);
  frameIndex_ = (frameIndex_ + 1) % framesCount_;
}

void TImgBtn::ShowFace(TButtonState state) {
  const std::vector<QImage>& frames = FrameList(state);
  // The lists are rebuilt lazily after FramesCount changes; an index beyond
  // a list that is still the old length shows the picture itself.
  if (frameIndex_ < frames.size()) {
    Show(Pict{frames[frameIndex_], true, StatePict(state).truecolour});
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

void TImgBtn::SetPicture(const QImage& picture) { Show(FromImage(picture)); }
void TImgBtn::SetPicturePng(const QByteArray& png) { Show(FromPng(png)); }

void TImgBtn::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  if (autoSize_ && !picture_.image.isNull()) resize(picture_.image.size());
}

void TImgBtn::SetEnabled(bool enabled) {
  if (enabled) {
    Show(upPict_);
    buttonState_ = Up;
  } else {
    Show(disPict_);
    buttonState_ = Disabled;
  }
  update();
  QWidget::setEnabled(enabled);
  enabled_ = enabled;
}

void TImgBtn::SetFramesCount(uint32_t count) {
  frameIndex_ = 0;
  if (count == 0) {
    framesCount_ = 1;
    return;
  }
  framesCount_ = count;
  framesReady_ = false;
}

void TImgBtn::SetInterval(uint32_t interval) {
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
  if (event->button() == Qt::LeftButton && enabled_) {
    ShowFace(Down);
    buttonState_ = Down;
    pressed_ = true;
    clickArmed_ = armClick;
  }
  event->accept();
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  const bool left = event->button() == Qt::LeftButton;
  const bool click = left && clickArmed_ && rect().contains(event->position().toPoint());
  if (left) clickArmed_ = false;
  if (left && enabled_) {
    ShowFace(Up);
    buttonState_ = Up;
  }
  pressed_ = false;
  event->accept();
  // Last: the handler may disable the button or close the window.
  if (click) emit clicked();
}

void TImgBtn::enterEvent(QEnterEvent*) {
  if (enabled_ && !pressed_) {
    ShowFace(Over);
    buttonState_ = Over;
  }
}

void TImgBtn::leaveEvent(QEvent*) {
  if (enabled_ && !pressed_) {
    ShowFace(Up);
    buttonState_ = Up;
  }
}
