#include "window/Design.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPainter>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/Error.h"
#include "resources/Bundle.h"
#include "window/Label.h"

namespace {

class Reader {
 public:
  explicit Reader(const QString& source) : source_(source) {}

  [[noreturn]] void Fail(const QString& what) const {
    throw LauncherError(("Invalid window design " + source_ + ": " + what).toStdString());
  }

  int Int(const QJsonObject& o, const char* key, int fallback, const QString& where) const {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isDouble()) Fail(where + "." + key + " is not a number");
    return v.toInt();
  }
  int64_t Int64(const QJsonObject& o, const char* key, int64_t fallback, const QString& where) const {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isDouble()) Fail(where + "." + key + " is not a number");
    return v.toInteger();
  }
  int Required(const QJsonObject& o, const char* key, const QString& where) const {
    if (!o.contains(QLatin1String(key))) Fail(where + " has no " + key);
    return Int(o, key, 0, where);
  }
  bool Bool(const QJsonObject& o, const char* key, bool fallback, const QString& where) const {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isBool()) Fail(where + "." + key + " is not true or false");
    return v.toBool();
  }
  QString Str(const QJsonObject& o, const char* key, const QString& where) const {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return {};
    if (!v.isString()) Fail(where + "." + key + " is not a text");
    return v.toString();
  }
  FontDesign Font(const QJsonObject& o, const QString& where) const {
    FontDesign f;
    f.name = Str(o, "name", where);
    f.height = Int(o, "height", 0, where);
    f.color = ParseColour(Str(o, "color", where));
    f.quality = Str(o, "quality", where);
    return f;
  }

 private:
  QString source_;
};

const char* const kImageKeys[] = {"picture", "over", "down", "up", "dis", "background", "bar", "peak", "decoration"};

}  // namespace

std::optional<QColor> ParseColour(const QString& text) {
  if (text.size() != 7 || !text.startsWith('#')) return std::nullopt;
  QColor c = QColor::fromString(text);
  return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
}

QFont MakeFont(const FontDesign& design) {
  QFont font(design.name);
  if (design.height != 0) font.setPixelSize(design.height < 0 ? -design.height : design.height);
  if (design.quality.compare(QLatin1String("nonantialiased"), Qt::CaseInsensitive) == 0)
    font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

WindowDesign ParseDesign(const QByteArray& json, const std::function<std::optional<QByteArray>(const QString&)>& imageData,
                         const QString& source) {
  const Reader r(source);
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (doc.isNull()) r.Fail(error.errorString() + " at offset " + QString::number(error.offset));
  if (!doc.isObject()) r.Fail("not a JSON object");
  const QJsonObject root = doc.object();

  WindowDesign d;
  d.caption = r.Str(root, "caption", "window");
  d.width = r.Required(root, "width", "window");
  d.height = r.Required(root, "height", "window");
  d.color = r.Str(root, "color", "window");
  if (root.value("font").isObject()) d.font = r.Font(root.value("font").toObject(), "window.font");
  const QJsonValue controls = root.value("controls");
  if (!controls.isArray()) r.Fail("window has no controls list");

  for (const QJsonValue& v : controls.toArray()) {
    if (!v.isObject()) r.Fail("a control is not a JSON object");
    const QJsonObject o = v.toObject();
    ControlDesign c;
    c.name = r.Str(o, "name", "control");
    if (c.name.isEmpty()) r.Fail("a control has no name");
    const QString& w = c.name;
    c.cls = r.Str(o, "class", w);
    static const QStringList classes = {"TImage", "TImgBtn", "TALProgressBar", "TLabel", "TPanel"};
    if (!classes.contains(c.cls)) r.Fail(w + " has the unknown class \"" + c.cls + "\"");
    c.left = r.Required(o, "left", w);
    c.top = r.Required(o, "top", w);
    c.width = r.Required(o, "width", w);
    c.height = r.Required(o, "height", w);
    c.tag = r.Int(o, "tag", 0, w);
    c.visible = r.Bool(o, "visible", true, w);
    c.enabled = r.Bool(o, "enabled", true, w);
    c.autoSize = r.Bool(o, "autoSize", false, w);
    c.caption = r.Str(o, "caption", w);
    c.onClick = r.Str(o, "onClick", w);
    c.alignment = r.Str(o, "alignment", w);
    c.biDiMode = r.Str(o, "biDiMode", w);
    if (o.value("font").isObject()) c.font = r.Font(o.value("font").toObject(), w + ".font");
    c.min = r.Int64(o, "min", 0, w);
    c.max = r.Int64(o, "max", 100, w);
    c.position = r.Int64(o, "position", 0, w);
    c.peakOffsetX = r.Int(o, "peakOffsetX", 0, w);
    c.peakOffsetY = r.Int(o, "peakOffsetY", 0, w);
    c.decorationOffsetX = r.Int(o, "decorationOffsetX", 0, w);
    c.decorationOffsetY = r.Int(o, "decorationOffsetY", 0, w);
    c.direction = r.Int(o, "direction", 0, w);
    if (c.direction < 0 || c.direction > 3) r.Fail(w + ".direction is not 0..3");
    const int frames = r.Int(o, "framesCount", 1, w);
    const int interval = r.Int(o, "interval", 1000, w);
    if (frames < 0 || interval < 0) r.Fail(w + " has a negative framesCount or interval");
    c.framesCount = static_cast<uint32_t>(frames);
    c.interval = static_cast<uint32_t>(interval);
    const QJsonValue images = o.value("images");
    if (!images.isUndefined()) {
      if (!images.isObject()) r.Fail(w + ".images is not a JSON object");
      const QJsonObject io = images.toObject();
      for (auto it = io.begin(); it != io.end(); ++it) {
        if (std::find(std::begin(kImageKeys), std::end(kImageKeys), it.key().toStdString()) == std::end(kImageKeys))
          r.Fail(w + ".images has the unknown key \"" + it.key() + "\"");
        if (!it.value().isString()) r.Fail(w + ".images." + it.key() + " is not a file name");
        const std::optional<QByteArray> data = imageData(it.value().toString());
        if (!data) r.Fail(w + ".images." + it.key() + ": no image \"" + it.value().toString() + "\"");
        c.images[it.key()] = *data;
      }
    }
    d.controls.push_back(std::move(c));
  }
  return d;
}

WindowDesign LoadDesign(const ResourceBundle& bundle) {
  const QString source = QString::fromStdString(bundle.Path().string());
  const std::vector<uint8_t>* json = bundle.Find(kDesignResource);
  if (!json) throw LauncherError("No window design (DESIGN) in " + bundle.Path().string());
  return ParseDesign(
      QByteArray(reinterpret_cast<const char*>(json->data()), static_cast<qsizetype>(json->size())),
      [&bundle](const QString& file) -> std::optional<QByteArray> {
        const std::vector<uint8_t>* data = bundle.Find(std::string(kDesignImagePrefix) + file.toStdString());
        if (!data) return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
      },
      "DESIGN in " + source);
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void TImage::SetPicture(const QImage& picture) {
  picture_ = picture;
  if (autoSize_ && !picture_.isNull()) resize(picture_.size());
  update();
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setClipRegion(event->region());
  p.drawImage(0, 0, picture_);
}

namespace {

QImage Decode(const std::map<QString, QByteArray>& images, const char* key) {
  const auto it = images.find(QLatin1String(key));
  return it == images.end() ? QImage() : QImage::fromData(it->second);
}

void BuildButton(const ControlDesign& c, TImgBtn* b) {
  // Name, size and frame count first: the button checks every picture
  // against them, and a picture that does not fit names the button.
  b->setObjectName(c.name);
  b->resize(c.width, c.height);
  b->SetFramesCount(c.framesCount);
  b->SetInterval(c.interval);
  b->SetTag(c.tag);
  const auto png = [&](const char* key) {
    const auto it = c.images.find(QLatin1String(key));
    return it == c.images.end() ? QByteArray() : it->second;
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
  for (const ControlDesign& c : design.controls) {
    QWidget* w = nullptr;
    if (c.cls == "TImage") {
      auto* image = new TImage(parent);
      image->resize(c.width, c.height);
      image->SetAutoSize(c.autoSize);
      image->SetTag(c.tag);
      if (c.images.count("picture")) image->SetPicture(Decode(c.images, "picture"));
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
      bar->LoadDesignImages(Decode(c.images, "background"), Decode(c.images, "bar"), Decode(c.images, "peak"),
                            Decode(c.images, "decoration"));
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
      if (c.font && c.font->color) label->SetColor(*c.font->color);
      label->SetAlignment(c.alignment == "right" ? Qt::AlignRight : Qt::AlignLeft);
      label->setLayoutDirection(c.biDiMode == "rightToLeft" ? Qt::RightToLeft : Qt::LeftToRight);
      label->SetCaption(c.caption);
      label->SetTag(c.tag);
      w = label;
    } else {  // TPanel: only a place (the web view's)
      w = new QWidget(parent);
      w->resize(c.width, c.height);
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    w->setObjectName(c.name);
    w->move(c.left, c.top);
    if (c.cls != "TImgBtn") w->setEnabled(c.enabled);  // a button keeps its own state
    if (!c.visible) w->hide();
    built.push_back({&c, w});
  }
  return built;
}
