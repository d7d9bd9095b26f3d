#pragma once
// The window design: the form's properties and every control with its
// place, tag, flags, font, colours and images, read from the bundle's DESIGN
// JSON (images under "DESIGN/<file name>"), and the widgets built from it.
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

class ResourceBundle;

struct FontDesign {
  QString name;
  int height = 0;  // negative: the character height in pixels
  std::optional<QColor> color;
  QString quality;
};

struct ControlDesign {
  QString name;
  QString cls;  // TImage, TImgBtn, TALProgressBar, TLabel, TPanel
  int left = 0, top = 0, width = 0, height = 0;
  int tag = 0;
  bool visible = true, enabled = true, autoSize = false;
  QString caption;
  QString onClick;
  QString alignment;  // "left" (default) or "right"
  QString biDiMode;
  std::optional<FontDesign> font;
  // TALProgressBar
  int64_t min = 0, max = 100, position = 0;
  int peakOffsetX = 0, peakOffsetY = 0, decorationOffsetX = 0, decorationOffsetY = 0;
  int direction = 0;
  // TImgBtn
  uint32_t framesCount = 1, interval = 1000;
  // Image key ("picture", "over", "background", ...) -> PNG bytes.
  std::map<QString, QByteArray> images;
};

struct WindowDesign {
  QString caption;
  int width = 0, height = 0;
  QString color;
  FontDesign font;
  std::vector<ControlDesign> controls;
};

// Reads the design. imageData returns the bytes of a design image by file
// name, or nullopt when there is none. Throws LauncherError naming `source`
// for malformed JSON, a missing or mistyped key, an unknown class or a
// missing image.
WindowDesign ParseDesign(const QByteArray& json, const std::function<std::optional<QByteArray>(const QString&)>& imageData,
                         const QString& source);
// The bundle's design; LauncherError when it has none.
WindowDesign LoadDesign(const ResourceBundle& bundle);

// A font of the design: family and pixel height (a positive height is taken
// as the pixel height as well).
QFont MakeFont(const FontDesign& design);
// "#rrggbb"; anything else (the system colour names) gives nullopt.
std::optional<QColor> ParseColour(const QString& text);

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
