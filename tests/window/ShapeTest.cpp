// The skin's pixel rules on Qt's image types, the first frame of a strip
// and the controls built from the design, without any window on screen.
// (The rules themselves are pinned in tests/skin and tests/shell.)
#include <QBuffer>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <gtest/gtest.h>

#include "window/Design.h"
#include "window/MainForm.h"
#include "window/Shape.h"

#include "QtTestEnv.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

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

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Whether a face is cut is the shared form's rule; the cut keeps the
// pixels and their alpha.
TEST(FirstFrame, CutsTheTopBlockKeepingAlpha) {
  QImage strip(3, 6, QImage::Format_ARGB32);
  strip.fill(qRgba(1, 2, 3, 255));
  strip.setPixel(0, 0, qRgba(9, 9, 9, 0));
  const QImage first = QImage::fromData(FirstFrame(Png(strip), QSize(3, 2)));
  EXPECT_EQ(first.size(), QSize(3, 2));
  EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);
  EXPECT_EQ(first.pixel(1, 1), qRgba(1, 2, 3, 255));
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
      [&](const std::string& file) -> std::optional<std::vector<uint8_t>> {
        if (file == "face.png") return std::vector<uint8_t>(png.begin(), png.end());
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
