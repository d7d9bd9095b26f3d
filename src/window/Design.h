#pragma once
// The widgets built from the window design (skin/Design.h).
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skin/Design.h"

// A font of the design: family and pixel height (a positive height is taken
// as the pixel height as well).
QFont MakeFont(const FontDesign& design);
// The design's colour (0xRRGGBB) as a QColor.
QColor ToQColor(uint32_t rgb);

// TImage: shows one picture at its top-left corner; with AutoSize on it takes
// the picture's size. Presses pass through to the window.
class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  void SetAutoSize(bool autoSize) { autoSize_ = autoSize; }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
  bool autoSize_ = false;
  int tag_ = 0;
};

// One built control: its design and its widget (a TImage, TImgBtn,
// TALProgressBar, TLabel or a plain QWidget for a TPanel).
struct BuiltControl {
  const ControlDesign* design = nullptr;
  QWidget* widget = nullptr;
};

// Creates the widgets of every control, in control order (later ones stack
// above earlier ones), as children of parent. The design must outlive them.
std::vector<BuiltControl> BuildControls(const WindowDesign& design, QWidget* parent);
