#pragma once
// TMainForm on Win32: the two windows of the launcher built from the window
// design. MainForm, the background window, is a per-pixel-alpha layered
// window (UpdateLayeredWindow) showing only the skin; MainFormFG, owned by
// it, paints every control of the design over the same skin, cut to its
// window region with white as its colour key. Hit testing answers HTCAPTION
// on the drag areas and WM_MOVE moves the other window along. The controls
// are windowless, as the image, label and graphic controls of the design
// are: the foreground window paints them and routes the mouse to them.
#include <windows.h>

#include <shobjidl.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "resources/Deployment.h"
#include "resources/PngPack.h"
#include "shell/Shell.h"
#include "skin/BarGeometry.h"
#include "skin/Design.h"
#include "skin/Shape.h"
#include "update/StatusTexts.h"
#include "win32/ComPtr.h"
#include "win32/WinWindowThread.h"

class TDownloaderThread;

// What both windows share.
struct WinLauncherContext {
  LauncherPlace place;
  WindowDesign design;
  WinWindowThread* ui = nullptr;
  std::string statusLog;  // test hook: every status caption is appended here
};

class WinForm : private IBackgroundForm, private IForegroundForm {
 public:
  enum class Role { Background, Foreground };
  struct Control;

  WinForm(Role role, WinLauncherContext& context, HWND owner);
  ~WinForm() override;
  WinForm(const WinForm&) = delete;
  WinForm& operator=(const WinForm&) = delete;

  // The start-up of this window's role; false: end with exit code 1.
  bool FormCreate();
  HWND Hwnd() const { return hwnd_; }
  void CentreOnScreen();
  bool WorkerRunning() const;
  // Gives the layered background window its premultiplied skin.
  void UpdateLayered();

  void ApplyLanguage(const std::u16string& variablePart) override;
  void RunCommand(Command command);

  // The engine's view of a control changed: repaint it.
  void Changed(Control* c);
  void ComposeBar(Control* c);
  void SetButtonEnabled(Control* c, bool enabled);
  void LogStatus(const std::u16string& caption);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  Control* Find(const char* name, const char* cls) const;
  void Paint();
  void MouseMove(POINT p);
  void MouseDown(POINT p);
  void MouseUp(POINT p, bool left);
  void MouseLeave();
  Control* ButtonAt(POINT p) const;
  void WMMove();
  LRESULT WMNCHitTest(LPARAM lParam);

  // The image button (TImgBtn).
  void SetPict(Control* b, int slot, std::vector<uint8_t> png);
  void Preprocess(Control* b, int slot);
  void ShowFace(Control* b, int state);
  void Show(Control* b, int slot);
  void OnTimer(Control* b);

  // IBackgroundForm / IForegroundForm.
  void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                         const std::u16string& description) override;
  void BackgroundSetUp() override;
  void LoadPack() override;
  bool RegisterFont(const std::vector<uint8_t>& data) override;
  void ForegroundShape() override;
  void CreateTaskbar() override;
  void DisableStartAndFullCheck() override;
  void HitMaskSetUp() override;
  void CreateBrowser() override;
  void UseDeployment(DeploymentSettings deployment) override { deployment_ = std::move(deployment); }
  void StartWorker(bool fullCheck) override;

  std::vector<uint8_t> PackPng(int32_t number) const;
  RgbaImage PackImage(int32_t number) const;
  std::vector<skin::ShapeControl> ShapeControls() const;
  WorkerControls Workers() const;
  void SwitchLanguage(int language);
  void StartGame();

  Role role_;
  WinLauncherContext& ctx_;
  HWND hwnd_ = nullptr;
  std::vector<std::unique_ptr<Control>> controls_;
  Control *lblStatus_ = nullptr, *downloadStatus_ = nullptr, *speedStatus_ = nullptr, *fileProgress_ = nullptr,
          *totalProgress_ = nullptr, *file_progress_ = nullptr, *total_progress_ = nullptr, *StartBtn_ = nullptr,
          *FullCheckBtn_ = nullptr, *engBtn_ = nullptr, *secondlangBtn_ = nullptr, *Panel1_ = nullptr,
          *background_ = nullptr;
  std::unique_ptr<ILabel> lblStatusUi_, downloadStatusUi_, speedStatusUi_;
  std::unique_ptr<IProgressBar> fileProgressUi_, totalProgressUi_;
  std::unique_ptr<IButton> startUi_, fullCheckUi_;

  ITaskbar* taskbar_ = nullptr;
  std::unique_ptr<ITaskbar> taskbarObject_;
  StatusTextTable StatusTexts;
  int languageBase_ = 0;
  TPngPack pack_;
  skin::HitMask hitMask_;
  RgbaImage layered_;  // the background window's premultiplied skin
  std::unique_ptr<TDownloaderThread> worker_;
  DeploymentSettings deployment_;

  // Mouse state of the foreground window's buttons.
  Control* hot_ = nullptr;
  Control* pressedButton_ = nullptr;
  bool tracking_ = false;
};

extern WinForm* MainForm;
extern WinForm* MainFormFG;
extern bool foregroundDrag;

// The skinned launcher on Win32: both windows, the message loop; the exit
// code.
int RunWin32Launcher(const std::vector<std::string>& arguments);
