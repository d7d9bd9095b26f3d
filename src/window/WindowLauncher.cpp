#include "window/WindowLauncher.h"

#include <QApplication>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "update/DownloaderThread.h"
#include "window/MainForm.h"

int RunWindowLauncher(int argc, char** argv) {
  // The skin is designed pixel for pixel: no scaling for screen density.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QtWindowThread ui;

  LauncherContext ctx;
  ctx.ui = &ui;
  ctx.launcherPath = ExecutablePath().string();
  ctx.launcherFolder = ExecutableFolder();
  WindowOptions options = ParseWindowOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  ctx.baseUrl = options.baseUrl;
  ctx.gameExe = options.gameExe;
  ctx.relaunch = options.relaunch;
  // Test hook: LAUNCHER_STATUS_LOG=<file> appends every status line shown.
  ctx.statusLog = qEnvironmentVariable("LAUNCHER_STATUS_LOG").toStdString();

  try {
    try {
      ctx.bundle = &ResourceBundle::Running();
      ui.applicationTitle = GameName(*ctx.bundle);
      ctx.design = LoadDesign(*ctx.bundle);
    } catch (const LauncherError& e) {
      // A launcher that packsmith has not (or not wholly) prepared.
      ui.ShowException(U16(e.what()));
      return 1;
    }
    auto main = std::make_unique<TMainForm>(TMainForm::Role::Background, ctx);
    MainForm = main.get();
    if (!MainForm->FormCreate()) return 1;
    // Owned by the background window: above it, minimised with it.
    MainFormFG = new TMainForm(TMainForm::Role::Foreground, ctx, MainForm);
    MainFormFG->FormCreate();
    MainForm->CentreOnScreen();
    MainFormFG->CentreOnScreen();
    MainForm->show();
    MainFormFG->show();
    MainFormFG->raise();
    app.exec();

    // The application ends normally only after Start (the worker has
    // finished) or when the desktop closes the window. A worker still
    // running then would keep a closed launcher downloading: end at once,
    // as the close button does; the next start repairs a cut file.
    if (MainFormFG && MainFormFG->worker && !MainFormFG->worker->Finished()) ExitProcessNow(0);
    ui.Shutdown();
    main.reset();
  } catch (const LauncherError& e) {
    ui.ShowException(U16(e.what()));
  } catch (const std::exception&) {
    ui.ShowException(u"");
  }
  return 0;
}
