// The skinned launcher on Win32: the two windows and the message loop.
#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "platform/WinHandle.h"
#include "resources/Bundle.h"
#include "win32/ComPtr.h"
#include "win32/WicImage.h"
#include "win32/WinForm.h"
#include "win32/WinIcon.h"

int RunWin32Launcher(const std::vector<std::string>& arguments) {
  ComApartment com;
  WinWindowThread ui;
  WinLauncherContext ctx;
  ctx.ui = &ui;
  ctx.place.ui = &ui;
  ctx.place.launcherPath = ExecutablePath().string();
  ctx.place.launcherFolder = ExecutableFolder();
  ctx.place.options = ParseWindowOptions(arguments);
  if (const wchar_t* log = _wgetenv(L"LAUNCHER_STATUS_LOG")) ctx.statusLog = Utf8FromWide(log);
  try {
    try {
      ctx.place.bundle = &ResourceBundle::Running();
      ui.applicationTitle = GameName(*ctx.place.bundle);
      ctx.design = LoadDesign(*ctx.place.bundle);
    } catch (const LauncherError& e) {
      // A launcher that packsmith has not (or not wholly) prepared.
      ui.ShowException(Utf8ToUtf16(e.what()));
      return 1;
    }
    // The deployment's icon on the title bar, the taskbar and Alt+Tab; it
    // outlives both windows.
    WindowIcons icons;
    if (const std::vector<uint8_t>* png = ctx.place.bundle->Find(kIconResource)) icons = MakeWindowIcons(DecodePng(*png));
    auto main = std::make_unique<WinForm>(LauncherForm::Role::Background, ctx, nullptr);
    MainForm = main.get();
    if (!MainForm->FormCreate()) return 1;
    auto fg = std::make_unique<WinForm>(LauncherForm::Role::Foreground, ctx, MainForm->Hwnd());
    MainFormFG = fg.get();
    MainFormFG->FormCreate();
    SetWindowIcons(MainForm->Hwnd(), icons);
    SetWindowIcons(MainFormFG->Hwnd(), icons);
    MainForm->CentreOnScreen();
    MainFormFG->CentreOnScreen();
    ShowWindow(MainForm->Hwnd(), SW_SHOW);
    // Wine keeps no content for a layered window updated while hidden; a
    // second update of the same pixels once it is shown costs nothing.
    MainForm->UpdateLayered();
    ShowWindow(MainFormFG->Hwnd(), SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A worker still running when the window has closed would keep a
    // closed launcher downloading: end at once, as the close button does.
    if (MainFormFG && MainFormFG->WorkerRunning()) ExitProcessNow(0);
    ui.Shutdown();
    fg.reset();
    main.reset();
  } catch (const LauncherError& e) {
    ui.ShowException(Utf8ToUtf16(e.what()));
  } catch (const std::exception&) {
    ui.ShowException(u"");
  }
  return 0;
}
