// The pixel rules of the two-window skin, the status line across languages
// and the window design reader, without any window on screen.
#include <QBuffer>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "window/Design.h"
#include "window/Language.h"
#include "window/MainForm.h"
#include "window/Shape.h"

#include "QtTestEnv.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QImage Pixel(QRgb straight) {
  QImage image(1, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, straight);
  return image;
}

TEST(Premultiply, RoundsHalfUpLikeMulDiv) {
  struct Case {
    QRgb in, out;
  } cases[] = {
      {qRgba(200, 100, 50, 0), qRgba(0, 0, 0, 0)},         // transparent: all zero
      {qRgba(12, 34, 56, 255), qRgba(12, 34, 56, 255)},    // opaque: colour kept
      {qRgba(255, 255, 255, 128), qRgba(128, 128, 128, 128)},
      {qRgba(1, 1, 1, 128), qRgba(1, 1, 1, 128)},          // 0.502 rounds up
      {qRgba(1, 1, 1, 127), qRgba(0, 0, 0, 127)},          // 0.498 rounds down
      {qRgba(3, 0, 255, 85), qRgba(1, 0, 85, 85)},         // 1.0 exactly, and 85
      {qRgba(255, 1, 2, 1), qRgba(1, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    const QImage out = PremultiplyMulDiv(Pixel(c.in));
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(out.pixel(0, 0), c.out) << std::hex << c.in;
  }
  // Every input: never above alpha (a valid premultiplied pixel), and the
  // exact half-up rounding of c*a/255.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const int got = MulDiv255(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
      ASSERT_LE(got, a);
      ASSERT_EQ(got, (c * a * 2 + 255) / 510) << c << " " << a;
      ASSERT_LE(std::abs(got * 255 - c * a), 128);
    }
}

TEST(Premultiply, TakesThePixelsOfAnyFormat) {
  // An indexed image with a transparent entry comes out the same as the
  // straight ARGB one.
  QImage indexed(2, 1, QImage::Format_Indexed8);
  indexed.setColorTable({qRgba(255, 255, 255, 128), qRgba(9, 9, 9, 0)});
  indexed.setPixel(0, 0, 0);
  indexed.setPixel(1, 0, 1);
  const QImage out = PremultiplyMulDiv(indexed);
  EXPECT_EQ(out.pixel(0, 0), qRgba(128, 128, 128, 128));
  EXPECT_EQ(out.pixel(1, 0), qRgba(0, 0, 0, 0));
}

// A 4x4 button face whose top-left corner pixel and bottom row are clear.
QImage ButtonFace() {
  QImage face(4, 4, QImage::Format_ARGB32);
  face.fill(qRgba(10, 20, 30, 255));
  face.setPixel(0, 0, qRgba(0, 0, 0, 0));
  for (int x = 0; x < 4; ++x) face.setPixel(x, 3, qRgba(50, 50, 50, 0));
  face.setPixel(1, 1, qRgba(10, 20, 30, 1));  // barely visible stays
  return face;
}

ShapeControl Control(const char* name, ControlKind kind, QRect rect, bool visible = true, int tag = 0,
                     QImage picture = {}) {
  return ShapeControl{name, kind, rect, visible, tag, std::move(picture)};
}

TEST(WindowRegion, Panel1FirstThenVisibleControlsLessClearButtonPixels) {
  const QRect panel1(40, 0, 10, 2);
  const std::vector<ShapeControl> controls = {
      Control("background", ControlKind::Image, QRect(0, 0, 60, 30)),
      Control("label", ControlKind::Label, QRect(0, 0, 6, 6), true, 1),
      Control("button", ControlKind::Button, QRect(2, 2, 4, 4), true, 0, ButtonFace()),
      Control("hidden", ControlKind::Button, QRect(20, 20, 5, 5), false, 0, ButtonFace()),
      Control("later", ControlKind::Bar, QRect(5, 5, 2, 2), true, 1),
  };
  const QRegion r = BuildWindowRegion(panel1, controls);

  EXPECT_TRUE(r.contains(QRect(40, 0, 10, 2)));  // Panel1, though hidden
  EXPECT_FALSE(r.contains(QPoint(30, 10)));      // background adds nothing
  EXPECT_FALSE(r.contains(QPoint(22, 22)));      // a hidden control adds nothing
  EXPECT_TRUE(r.contains(QPoint(1, 1)));         // the label
  EXPECT_TRUE(r.contains(QPoint(3, 3)));         // a barely visible pixel stays
  // The clear corner at (2,2) lies on the label added earlier: removed.
  EXPECT_FALSE(r.contains(QPoint(2, 2)));
  // The clear bottom row (y=5): removed where only the label and button
  // were, given back by the bar that comes later (5,5) and (6,5).
  EXPECT_FALSE(r.contains(QPoint(3, 5)));
  EXPECT_FALSE(r.contains(QPoint(4, 5)));
  EXPECT_TRUE(r.contains(QPoint(5, 5)));
  EXPECT_TRUE(r.contains(QPoint(6, 6)));
  EXPECT_TRUE(r.contains(QPoint(4, 4)));
}

TEST(WindowRegion, ClearPixelsOnlyOfAlphaButtons) {
  QImage noAlpha = ButtonFace().convertToFormat(QImage::Format_RGB32);
  const std::vector<ShapeControl> controls = {
      Control("opaque", ControlKind::Button, QRect(0, 0, 4, 4), true, 0, noAlpha),
      Control("image", ControlKind::Label, QRect(10, 0, 4, 4), true, 0, ButtonFace()),
      Control("noface", ControlKind::Button, QRect(20, 0, 4, 4)),
  };
  const QRegion r = BuildWindowRegion(QRect(), controls);
  EXPECT_TRUE(r.contains(QPoint(0, 0)));
  EXPECT_TRUE(r.contains(QPoint(10, 0)));
  EXPECT_TRUE(r.contains(QRect(20, 0, 4, 4)));
}

TEST(HitMask, OnlyVisibleTaggedLabelsAndBars) {
  const std::vector<ShapeControl> controls = {
      Control("label", ControlKind::Label, QRect(0, 0, 3, 2), true, 1),
      Control("bar", ControlKind::Bar, QRect(8, 8, 4, 4), true, 1),
      Control("button", ControlKind::Button, QRect(4, 0, 2, 2), true, 100),
      Control("untagged", ControlKind::Label, QRect(0, 6, 2, 2), true, 0),
      Control("hidden", ControlKind::Label, QRect(4, 4, 2, 2), false, 1),
      Control("outside", ControlKind::Bar, QRect(14, 14, 10, 10), true, 1),
  };
  const QImage mask = BuildHitMask(QSize(16, 16), controls);
  ASSERT_EQ(mask.size(), QSize(16, 16));
  QRegion expected = QRegion(0, 0, 3, 2) + QRegion(8, 8, 4, 4) + QRegion(14, 14, 2, 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(IsDragArea(mask, QPoint(x, y)), expected.contains(QPoint(x, y))) << x << "," << y;
  EXPECT_FALSE(IsDragArea(mask, QPoint(-1, 0)));
  EXPECT_FALSE(IsDragArea(mask, QPoint(16, 0)));
}

TEST(ColourKey, PureWhiteOverWhiteBecomesClear) {
  QImage skin(4, 1, QImage::Format_ARGB32);
  skin.setPixel(0, 0, qRgba(255, 255, 255, 255));  // white: keyed
  skin.setPixel(1, 0, qRgba(0, 0, 0, 0));          // clear shows the white window: keyed
  skin.setPixel(2, 0, qRgba(254, 255, 255, 255));  // almost white: kept
  skin.setPixel(3, 0, qRgba(0, 0, 0, 128));        // half black over white: grey, opaque
  const QImage out = ColourKeyedOverWhite(skin, QSize(5, 1)).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(out.pixel(1, 0)), 0);
  EXPECT_EQ(out.pixel(2, 0), qRgba(254, 255, 255, 255));
  EXPECT_EQ(qAlpha(out.pixel(3, 0)), 255);
  EXPECT_NEAR(qRed(out.pixel(3, 0)), 127, 1);
  EXPECT_EQ(qAlpha(out.pixel(4, 0)), 0);  // beyond the skin: the white window
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(FirstFrameOfStrip, CutsOnlyAStripOfTheButtonsFrames) {
  QImage strip(3, 6, QImage::Format_ARGB32);
  strip.fill(qRgba(1, 2, 3, 255));
  strip.setPixel(0, 0, qRgba(9, 9, 9, 0));
  const QByteArray png = Png(strip);

  const QImage first = QImage::fromData(FirstFrameOfStrip(png, QSize(3, 2), 3));
  EXPECT_EQ(first.size(), QSize(3, 2));
  EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);
  EXPECT_EQ(first.pixel(1, 1), qRgba(1, 2, 3, 255));

  EXPECT_EQ(FirstFrameOfStrip(png, QSize(3, 6), 1), png);  // one frame: as it is
  EXPECT_EQ(FirstFrameOfStrip(png, QSize(3, 3), 3), png);  // not FramesCount blocks
  EXPECT_EQ(FirstFrameOfStrip(png, QSize(2, 2), 3), png);  // other width
}

TEST(StatusLine, PathSurvivesEitherEntryForm) {
  struct Case {
    std::u16string entry, caption, path;
  } cases[] = {
      {u"Downloading ", u"Downloading data\\a b.pak", u"data\\a b.pak"},
      {u"تحميل %s", u"تحميل data\\x.pak", u"data\\x.pak"},         // %s replaced
      {u"تحميل %s", u"تحميل %sdata\\x.pak", u"data\\x.pak"},       // appended to the entry
      {u"a %s b", u"a data\\x b", u"data\\x"},                      // text after %s
      {u"Downloading ", u"Something else", u"Something else"},     // kept rather than lost
      {u"Downloading ", u"Downloading ", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusVariablePart(c.entry, c.caption), c.path) << c.caption.size();

  EXPECT_EQ(ComposeStatus(u"Downloading ", u"d\\f"), u"Downloading d\\f");
  EXPECT_EQ(ComposeStatus(u"تحميل %s", u"d\\f"), u"تحميل d\\f");
  EXPECT_EQ(ComposeStatus(u"%s %s", u"x"), u"x %s");  // only the first
  // A path that itself holds "%s" goes in once, untouched.
  EXPECT_EQ(ComposeStatus(u"تحميل %s", u"100%s.txt"), u"تحميل 100%s.txt");
}

WindowDesign Parse(const std::string& json) {
  return ParseDesign(QByteArray::fromStdString(json),
                     [](const QString& file) -> std::optional<QByteArray> {
                       if (file == "a.png") return QByteArray("png-bytes");
                       return std::nullopt;
                     },
                     "test.json");
}

TEST(DesignReader, DefaultsAndValues) {
  const WindowDesign d = Parse(R"({"caption": "K", "width": 10, "height": 20, "font": {"name": "Tahoma", "height": -11},
    "controls": [
      {"name": "b", "class": "TImgBtn", "left": 1, "top": 2, "width": 3, "height": 4, "framesCount": 48,
       "interval": 30, "enabled": false, "images": {"up": "a.png"}, "onClick": "StartBtnClick"},
      {"name": "l", "class": "TLabel", "left": 0, "top": 0, "width": 5, "height": 5, "alignment": "right",
       "font": {"name": "Cambria", "height": -15, "color": "#887e68"}},
      {"name": "p", "class": "TALProgressBar", "left": 0, "top": 0, "width": 5, "height": 5, "max": 8000000000,
       "peakOffsetX": -1, "direction": 3}]})");
  ASSERT_EQ(d.controls.size(), 3u);
  const ControlDesign& b = d.controls[0];
  EXPECT_EQ(b.tag, 0);
  EXPECT_TRUE(b.visible);
  EXPECT_FALSE(b.enabled);
  EXPECT_FALSE(b.autoSize);
  EXPECT_EQ(b.framesCount, 48u);
  EXPECT_EQ(b.images.at("up"), QByteArray("png-bytes"));
  EXPECT_EQ(d.controls[1].font->color, QColor(136, 126, 104));
  EXPECT_EQ(MakeFont(*d.controls[1].font).pixelSize(), 15);
  EXPECT_EQ(d.controls[2].max, 8000000000LL);
  EXPECT_EQ(d.controls[2].direction, 3);
  EXPECT_EQ(d.controls[2].peakOffsetX, -1);
}

TEST(DesignReader, RefusesWhatItCannotBuild) {
  const std::string head = R"({"width": 10, "height": 20, "controls": [)";
  struct Case {
    std::string json, says;
  } cases[] = {
      {"{", "test.json"},
      {R"({"width": 10, "controls": []})", "has no height"},
      {head + R"({"name": "x", "class": "TButton", "left": 0, "top": 0, "width": 1, "height": 1}]})", "TButton"},
      {head + R"({"name": "x", "class": "TLabel", "left": 0, "top": 0, "width": 1}]})", "x has no height"},
      {head + R"({"name": "x", "class": "TLabel", "left": "0", "top": 0, "width": 1, "height": 1}]})", "x.left"},
      {head + R"({"name": "x", "class": "TImgBtn", "left": 0, "top": 0, "width": 1, "height": 1,
                  "images": {"up": "missing.png"}}]})", "missing.png"},
      {head + R"({"name": "x", "class": "TImgBtn", "left": 0, "top": 0, "width": 1, "height": 1,
                  "images": {"sideways": "a.png"}}]})", "sideways"},
      {head + R"({"name": "x", "class": "TALProgressBar", "left": 0, "top": 0, "width": 1, "height": 1,
                  "direction": 4}]})", "direction"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.json);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const LauncherError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("test.json"), std::string::npos) << e.what();
    }
  }
}

// A face that does not fit its button is met while the controls are built:
// its message names the button.
TEST(DesignBuild, APictureOfTheWrongSizeNamesItsButton) {
  QImage face(5, 7, QImage::Format_ARGB32);
  face.fill(qRgba(10, 20, 30, 255));
  const QByteArray png = Png(face);
  const WindowDesign d = ParseDesign(
      R"({"width": 50, "height": 50, "controls": [{"name": "StartBtn", "class": "TImgBtn", "left": 1, "top": 2,
          "width": 9, "height": 4, "images": {"over": "face.png"}}]})",
      [&](const QString& file) -> std::optional<QByteArray> {
        if (file == "face.png") return png;
        return std::nullopt;
      },
      "test.json");
  // The button's box is modal on the window's thread: read it and close it
  // from inside its own event loop.
  std::vector<std::pair<QString, QString>> seen;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.emplace_back(box->text(), box->windowTitle());
      box->done(0);
    }
  });
  closer.start(5);
  QWidget parent;
  const std::vector<BuiltControl> built = BuildControls(d, &parent);
  closer.stop();
  ASSERT_EQ(built.size(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, QString::fromUtf8("Wymiarowości się nie zgadzają w \"StartBtn\"."));
  EXPECT_EQ(seen[0].second, "5x7; 9x4");
}

}  // namespace
