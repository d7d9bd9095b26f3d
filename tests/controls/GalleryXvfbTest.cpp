// The gallery on a real X display: a private Xvfb, the gallery frozen at a
// fixed state, and two captures (the gallery's own grab of its window and
// ImageMagick's grab of the whole screen). What the display shows of each
// control must be what the same controls compose offscreen in the same state.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "controls/GalleryScene.h"

namespace {

// A private Xvfb. It picks a free display number itself and prints it once
// it accepts connections, so that no other server on the machine can take
// the number between a check and the start.
class Xvfb {
 public:
  Xvfb() {
    process_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!process_.waitForStarted(5000)) return;
    QByteArray out;
    for (int wait = 0; wait < 300 && !out.contains('\n') && process_.state() == QProcess::Running; ++wait) {
      process_.waitForReadyRead(100);
      out += process_.readAllStandardOutput();
    }
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    if (ok && n >= 0 && process_.state() == QProcess::Running)
      display_ = QStringLiteral(":%1").arg(n);
    else
      Stop();
  }
  ~Xvfb() { Stop(); }
  const QString& Display() const { return display_; }

 private:
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  QProcess process_;
  QString display_;
};

// Largest difference of any colour channel, with the place where it is.
struct Difference {
  int worst = 0;
  QPoint at;
};

Difference Compare(const QImage& shown, const QImage& expected) {
  Difference d;
  const QImage a = shown.convertToFormat(QImage::Format_RGB32);
  const QImage b = expected.convertToFormat(QImage::Format_RGB32);
  if (a.size() != b.size()) return {256, {}};
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q))});
      if (diff > d.worst) d = {diff, QPoint(x, y)};
    }
  }
  return d;
}

TEST(GalleryOnX, DisplayShowsWhatTheControlsCompose) {
  Xvfb x;
  ASSERT_FALSE(x.Display().isEmpty()) << "no Xvfb could be started";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString own = dir.filePath("gallery.png"), root = dir.filePath("root.png");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.Display());
  env.insert("QT_QPA_PLATFORM", "xcb");
  QProcess gallery;
  gallery.setProcessEnvironment(env);
  gallery.start(QStringLiteral(BIN_DIR "/controls-gallery"), {"--frozen", "--screenshot", own, "--hold"});
  ASSERT_TRUE(gallery.waitForStarted(5000));
  QByteArray out;
  for (int wait = 0; wait < 300 && !out.contains("screenshot "); ++wait) {
    gallery.waitForReadyRead(100);
    out += gallery.readAllStandardOutput();
    ASSERT_EQ(gallery.state(), QProcess::Running) << gallery.readAllStandardError().toStdString();
  }
  ASSERT_TRUE(out.contains("screenshot ")) << out.toStdString();
  QProcess import;
  import.setProcessEnvironment(env);
  import.start("import", {"-display", x.Display(), "-window", "root", root});
  ASSERT_TRUE(import.waitForFinished(30000));
  EXPECT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
  gallery.terminate();
  if (!gallery.waitForFinished(3000)) {
    gallery.kill();
    gallery.waitForFinished(3000);
  }

  // "name x y w h" in screen coordinates.
  QMap<QString, QRect> places;
  for (const QByteArray& line : out.split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() == 5) places[f[0]] = QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
  }
  ASSERT_TRUE(places.contains("window"));
  const QPoint origin = places["window"].topLeft();
  const QImage screen(root), window(own);
  ASSERT_EQ(screen.size(), QSize(1280, 1024));
  ASSERT_EQ(window.size(), places["window"].size());

  // The same scene, offscreen, in the same frozen state.
  GalleryScene scene(true);
  const QImage rendered = scene.grab().toImage();

  for (const TALProgressBar* bar : scene.bars) {
    SCOPED_TRACE(bar->objectName().toStdString());
    const QRect place = places[bar->objectName()];
    ASSERT_EQ(place.size(), bar->size());
    // The bar's bitmap is opaque and copied one to one.
    for (const QImage& shot : {screen.copy(place), window.copy(place.translated(-origin))}) {
      const Difference d = Compare(shot, bar->Composed());
      EXPECT_EQ(d.worst, 0) << "at " << d.at.x() << "," << d.at.y();
    }
  }
  QList<QImage> faces;
  for (const TImgBtn* button : scene.buttons) {
    SCOPED_TRACE(button->objectName().toStdString());
    const QRect place = places[button->objectName()];
    ASSERT_EQ(place.size(), button->size());
    // The face blended over the window's own painting.
    const QImage expected = rendered.copy(button->geometry());
    for (const QImage& shot : {screen.copy(place), window.copy(place.translated(-origin))}) {
      const Difference d = Compare(shot, expected);
      EXPECT_LE(d.worst, 2) << "at " << d.at.x() << "," << d.at.y();
    }
    faces.append(expected);
  }
  // Four states, four different faces on show.
  for (int i = 0; i < faces.size(); ++i)
    for (int j = i + 1; j < faces.size(); ++j) EXPECT_GT(Compare(faces[i], faces[j]).worst, 30) << i << " vs " << j;
}

}  // namespace
