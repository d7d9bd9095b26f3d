#include "window/WindowLauncher.h"

#include <QApplication>

#include <cstring>
#include <memory>
#include <optional>

#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "update/DownloaderThread.h"
#include "window/MainForm.h"

namespace {

// "--name value" or "--name=value"; the option is also kept for a
// replacement launcher.
std::optional<std::u16string> Option(int argc, char** argv, const char* name, std::vector<std::string>& relaunch) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) != 0) continue;
    if (argv[i][n] == '=') {
      relaunch.emplace_back(argv[i]);
      return U16(argv[i] + n + 1);
    }
    if (argv[i][n] == '\0' && i + 1 < argc) {
      relaunch.emplace_back(argv[i]);
      relaunch.emplace_back(argv[i + 1]);
      return U16(argv[i + 1]);
    }
  }
  return std::nullopt;
}

}  // namespace

int RunWindowLauncher(int argc, char** argv) {
  // The skin is designed pixel for pixel: no scaling for screen density.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QtWindowThread ui;

  LauncherContext ctx;
  ctx.ui = &ui;
  ctx.launcherPath = ExecutablePath().string();
  ctx.launcherFolder = ExecutableFolder();
  ctx.baseUrl = Option(argc, argv, "--base-url", ctx.relaunch);
  ctx.gameExe = Option(argc, argv, "--game-exe", ctx.relaunch);
  // Test hook: LAUNCHER_STATUS_LOG=<file> appends every status line shown.
  ctx.statusLog = qEnvironmentVariable("LAUNCHER_STATUS_LOG").toStdString();

  try {
    try {
      ctx.bundle = &ResourceBundle::Running();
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
