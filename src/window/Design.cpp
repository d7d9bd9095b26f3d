/*
 * Turns a window design into Qt widgets. BuildControls walks the controls in order, picks a widget
 * by class name, fills it from the design and then applies name, position, enabled state and
 * visibility in one shared tail. Pictures lie in the design as encoded bytes: images and bars get
 * them decoded, while buttons take the bytes themselves. The returned list pairs each widget with
 * its design entry, and the parent owns the widgets.
 */
#include "window/Design.h"

#include <QPaintEvent>
#include <QPainter>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/Error.h"
#include "window/Label.h"

// fromRgb ignores the top byte and gives an opaque colour: 0x00FF8000 becomes red 255, green 128,
// blue 0, alpha 255.
QColor ToQColor(uint32_t rgb) { return QColor::fromRgb(rgb); }

QFont MakeFont(const FontDesign& design) {
  QFont font(QString::fromStdString(design.name));
  // Qt accepts only pixel sizes above zero, so a size of 0 leaves the font at its default.
  if (design.PixelSize() != 0) font.setPixelSize(design.PixelSize());
  if (QString::fromStdString(design.quality).compare(QLatin1String("nonantialiased"), Qt::CaseInsensitive) == 0)
    font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void TImage::SetPicture(const QImage& picture) {
  picture_ = picture;
  // A null picture would shrink the widget to nothing, so it keeps its present size.
  if (autoSize_ && !picture_.isNull()) resize(picture_.size());
  update();
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setClipRegion(event->region());
  p.drawImage(0, 0, picture_);
}

namespace {

QByteArray Bytes(const std::vector<uint8_t>& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// A missing picture and bytes Qt cannot read both end as a null image.
QImage Decode(const ControlDesign& c, const char* key) {
  const std::vector<uint8_t>* data = c.Image(key);
  return data ? QImage::fromData(Bytes(*data)) : QImage();
}

void BuildButton(const ControlDesign& c, TImgBtn* b) {
  // Name, size and frame count first: the button checks every picture
  // against them, and a picture that does not fit names the button.
  b->setObjectName(QString::fromStdString(c.name));
  b->resize(c.width, c.height);
  b->SetFramesCount(c.framesCount);
  b->SetInterval(c.interval);
  b->SetTag(c.tag);
  const auto png = [&](const char* key) {
    const std::vector<uint8_t>* data = c.Image(key);
    return data ? Bytes(*data) : QByteArray();
  };
  if (c.images.count("over")) b->SetOverPictPng(png("over"));
  if (c.images.count("down")) b->SetDownPictPng(png("down"));
  if (c.images.count("up")) b->SetUpPictPng(png("up"));
  if (c.images.count("dis")) b->SetDisPictPng(png("dis"));
  b->SetAutoSize(c.autoSize);
  if (c.images.count("picture")) b->SetPicturePng(png("picture"));
  if (!c.enabled) b->SetEnabled(false);
}

}  // namespace

std::vector<BuiltControl> BuildControls(const WindowDesign& design, QWidget* parent) {
  std::vector<BuiltControl> built;
  const QFont windowFont = MakeFont(design.font);
  // Taken by reference because the result keeps each entry's address; the address of a loop copy
  // would dangle after its pass.
  for (const ControlDesign& c : design.controls) {
    QWidget* w = nullptr;
    if (c.cls == "TImage") {
      auto* image = new TImage(parent);
      image->resize(c.width, c.height);
      // Must come before SetPicture, which reads the flag: with it on, a 200x100 control given a
      // 64x32 picture ends at 64x32.
      image->SetAutoSize(c.autoSize);
      image->SetTag(c.tag);
      if (c.images.count("picture")) image->SetPicture(Decode(c, "picture"));
      w = image;
    } else if (c.cls == "TImgBtn") {
      auto* button = new TImgBtn(parent);
      button->move(c.left, c.top);
      BuildButton(c, button);
      w = button;
    } else if (c.cls == "TALProgressBar") {
      auto* bar = new TALProgressBar(parent);
      bar->setAttribute(Qt::WA_TransparentForMouseEvents);
      bar->resize(c.width, c.height);
      bar->SetTag(c.tag);
      bar->LoadDesignImages(Decode(c, "background"), Decode(c, "bar"), Decode(c, "peak"), Decode(c, "decoration"));
      bar->SetProgressDirection(static_cast<TProgressDirection>(c.direction));
      bar->SetPeakX(c.peakOffsetX);
      bar->SetPeakY(c.peakOffsetY);
      bar->SetDecorX(c.decorationOffsetX);
      bar->SetDecorY(c.decorationOffsetY);
      bar->SetMin(c.min);
      bar->SetMax(c.max);
      bar->SetPosition(c.position);
      w = bar;
    } else if (c.cls == "TLabel") {
      auto* label = new TLabel(parent);
      label->resize(c.width, c.height);
      label->setFont(c.font ? MakeFont(*c.font) : windowFont);
      // Only a label's own font can bring a colour; one that falls back to the window font keeps
      // TLabel's default black.
      if (c.font && c.font->color) label->SetColor(ToQColor(*c.font->color));
      label->SetAlignment(c.alignment == "right" ? Qt::AlignRight : Qt::AlignLeft);
      label->setLayoutDirection(c.biDiMode == "rightToLeft" ? Qt::RightToLeft : Qt::LeftToRight);
      label->SetCaption(QString::fromStdString(c.caption));
      label->SetTag(c.tag);
      w = label;
    } else {  // TPanel: only a place (the web view's)
      w = new QWidget(parent);
      w->resize(c.width, c.height);
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    w->setObjectName(QString::fromStdString(c.name));
    w->move(c.left, c.top);
    if (c.cls != "TImgBtn") w->setEnabled(c.enabled);  // a button keeps its own state
    // An explicit hide keeps the widget hidden when the parent is shown, which would otherwise
    // show its children too.
    if (!c.visible) w->hide();
    built.push_back({&c, w});
  }
  return built;
}
