// controls-gallery: shows the skinned controls with generated images.
//
//   controls-gallery [--frozen] [--screenshot FILE [--hold]] [--ticks N]
//
// --frozen       stops animation and movement at a fixed, deterministic state
// --screenshot   after N ticks of 30 ms (default 20) with the window on show,
//                saves the window as the display shows it, prints the global
//                geometry of the window and of every control, then exits (or
//                stays open with --hold)
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <string>

#include "controls/GalleryScene.h"

namespace {

void PrintGeometry(const char* name, const QWidget& widget) {
  const QPoint at = widget.mapToGlobal(QPoint(0, 0));
  std::printf("%s %d %d %d %d\n", name, at.x(), at.y(), widget.width(), widget.height());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool frozen = false, hold = false;
  QString screenshot;
  int ticks = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frozen") {
      frozen = true;
    } else if (arg == "--hold") {
      hold = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--ticks" && i + 1 < argc) {
      ticks = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--frozen] [--screenshot FILE [--hold]] [--ticks N]\n", argv[0]);
      return 2;
    }
  }

  GalleryScene scene(frozen);
  scene.move(20, 20);
  scene.show();

  int count = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    scene.Tick();
    // Ticks count once the display shows the window, however slow the start.
    if (screenshot.isEmpty() || !scene.windowHandle() || !scene.windowHandle()->isExposed()) return;
    if (++count != ticks) return;
    // What the display shows, where the platform can tell; the widget's own
    // rendering otherwise.
    QPixmap shot = scene.screen()->grabWindow(scene.winId());
    if (shot.isNull()) shot = scene.grab();
    if (!shot.save(screenshot, "PNG")) {
      std::fprintf(stderr, "controls-gallery: cannot write %s\n", qPrintable(screenshot));
      QApplication::exit(1);
      return;
    }
    PrintGeometry("window", scene);
    for (const TImgBtn* button : scene.buttons) PrintGeometry(qPrintable(button->objectName()), *button);
    for (const TALProgressBar* bar : scene.bars) PrintGeometry(qPrintable(bar->objectName()), *bar);
    std::printf("screenshot %s\n", qPrintable(screenshot));
    std::fflush(stdout);
    if (!hold) QApplication::quit();
  });
  timer.start(30);
  return QApplication::exec();
}
