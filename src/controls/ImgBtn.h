#pragma once
// TImgBtn: the launcher's skinned push button. It shows one of four state
// pictures (over, down, up, disabled) and can animate each of them from a
// vertical strip of frames whose blocks after the first carry colour deltas by
// XOR. The window places the button, gives it pictures and handles clicked();
// the button only decides which face is on show.
//
// Usage notes:
// - A picture only animates when it is given as PNG bytes (Set...PictPng):
//   the frame strip must be a truecolour PNG with 8 bits per sample, and
//   that can only be told from the PNG data. A picture given as a QImage is
//   treated as a plain (non-PNG) graphic: it is shown as it is, never cut
//   into frames, and raises no message.
// - Every check compares the picture with the button's size at the moment
//   the picture is processed, so give the button its final size (and
//   FramesCount) before its pictures. A mismatched PNG shows a message box
//   through MessageBoxHook each time it is processed.
// - The animation timer runs on the thread that owns the widget from
//   construction on; an Interval of 0 stops it.
#include <QByteArray>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "skin/ButtonStates.h"

class TImgBtn : public QWidget {
  Q_OBJECT

 public:
  // Which state's face the timer keeps on show.
  enum TButtonState { Disabled = 0, Down = 1, Over = 2, Up = 3 };

  explicit TImgBtn(QWidget* parent = nullptr);
  ~TImgBtn() override;

  // The four state pictures. Each setter copies the picture into the owned
  // one and rebuilds that state's frames. The QImage forms take a non-PNG
  // graphic; the Png forms decode PNG bytes (empty or undecodable bytes give
  // an empty picture).
  void SetOverPict(const QImage& picture);
  void SetDownPict(const QImage& picture);
  void SetUpPict(const QImage& picture);
  void SetDisPict(const QImage& picture);
  void SetOverPictPng(const QByteArray& png);
  void SetDownPictPng(const QByteArray& png);
  void SetUpPictPng(const QByteArray& png);
  void SetDisPictPng(const QByteArray& png);
  const QImage& OverPict() const { return overPict_.image; }
  const QImage& DownPict() const { return downPict_.image; }
  const QImage& UpPict() const { return upPict_.image; }
  const QImage& DisPict() const { return disPict_.image; }

  // The face on show. With AutoSize on, the button takes the size of every
  // non-empty face put on show.
  void SetPicture(const QImage& picture);
  void SetPicturePng(const QByteArray& png);
  const QImage& Picture() const { return picture_.image; }
  // Whether the face on show is a PNG image (a PNG state picture or one of
  // its frames); the window's shape cuts out its fully transparent pixels.
  bool PictureIsPng() const { return picture_.isPng; }

  void SetAutoSize(bool autoSize);
  bool AutoSize() const { return autoSize_; }

  // true: shows UpPict itself, state Up; false: shows DisPict itself, state
  // Disabled. A disabled button ignores the mouse.
  void SetEnabled(bool enabled);
  bool Enabled() const { return states_.Enabled(); }

  // 0 stores 1 and keeps the frames; any other value makes the next tick
  // rebuild all frames. Both restart the animation at frame 0.
  void SetFramesCount(uint32_t count);
  uint32_t FramesCount() const { return states_.FramesCount(); }

  // Milliseconds between ticks (default 1000); 0 stops the timer.
  void SetInterval(uint32_t interval);
  uint32_t Interval() const { return interval_; }

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // Shows the size-mismatch message (text, caption); the default is a
  // QMessageBox with an OK button and no owner, on the calling thread.
  std::function<void(const QString& text, const QString& caption)> MessageBoxHook;

  // The change notification of the owned pictures: rebuilds the frames of
  // the picture that changed. Throws LauncherError("Invalid picture!") for a
  // sender that is none of the four.
  void OnChange(const QImage* sender);
  // One animation tick (the timer calls it).
  void OnTimer();

  // Inspection of the internal state.
  TButtonState ButtonState() const { return static_cast<TButtonState>(states_.State()); }
  bool Pressed() const { return states_.Pressed(); }
  bool FramesReady() const { return states_.FramesReady(); }
  uint32_t FrameIndex() const { return states_.FrameIndex(); }
  const std::vector<QImage>& Frames(TButtonState state) const;
  bool TimerActive() const { return timer_.isActive(); }

 signals:
  // A left-button release over the button after a press on it.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // A picture object: the pixels as decoded, and whether they came from PNG
  // data (and, if so, whether that PNG is truecolour with 8-bit samples).
  struct Pict {
    QImage image;
    bool isPng = false;
    bool truecolour = false;
  };

  static Pict FromPng(const QByteArray& png);
  static Pict FromImage(const QImage& image);
  void SetStatePict(Pict& target, Pict picture);
  void Press(QMouseEvent* event, bool armClick);
  void ShowFace(std::optional<skin::ButtonState> state);
  Pict& StatePict(TButtonState state);
  std::vector<QImage>& FrameList(TButtonState state);
  // Rebuilds one frame list; false when the button was destroyed while the
  // message box was open.
  bool preprocess(const Pict& picture, std::vector<QImage>& frames);
  void ShowFace(TButtonState state);
  void Show(const Pict& picture);
  void ShowMessage(const QString& text, const QString& caption);

  Pict overPict_, downPict_, upPict_, disPict_;
  Pict picture_;
  std::vector<QImage> overFrames_, downFrames_, upFrames_, disFrames_;
  QTimer timer_;
  // Starts the timer again when it stopped for want of anything to do
  // (skin::ButtonStates::NeedsTicks), before an event that may change the
  // face.
  void Wake();
  bool autoSize_ = false;
  uint32_t interval_ = 1000;
  skin::ButtonStates states_;
  int tag_ = 0;
};
