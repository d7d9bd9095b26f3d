#pragma once
// TMainForm on Win32: the two windows of the launcher built from the window
// design. MainForm, the background window, is a per-pixel-alpha layered
// window (UpdateLayeredWindow) showing only the skin; MainFormFG, owned by
// it, paints every control of the design over the same skin, cut to its
// window region with white as its colour key. Hit testing answers HTCAPTION
// on the drag areas and WM_MOVE moves the other window along. The controls
// are windowless, as the image, label and graphic controls of the design
// are: the foreground window paints them and routes the mouse to them.
// What both windows do beyond that lives in LauncherForm (shell/).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/LauncherForm.h"
#include "skin/Design.h"
#include "skin/Shape.h"
#include "win32/WinControls.h"
#include "win32/WinWindowThread.h"

// What both windows share.
struct WinLauncherContext {
  LauncherPlace place;
  WindowDesign design;
  WinWindowThread* ui = nullptr;
  std::string statusLog;  // test hook: every status caption is appended here
};

class WinForm : public LauncherForm {
 public:
  // The window class of both windows.
  static constexpr wchar_t kClassName[] = L"TMainForm";

  WinForm(Role role, WinLauncherContext& context, HWND owner);
  ~WinForm() override;

  HWND Hwnd() const { return hwnd_; }
  void CentreOnScreen();
  // Gives the layered background window its premultiplied skin.
  void UpdateLayered();

  // A control's look changed: repaint its rectangle.
  void Changed(const WinControl& c);
  void ComposeBar(WinControl& c);
  void SetButtonEnabled(WinControl& b, bool enabled);
  // The image button's face from PNG data.
  void SetStatePng(WinControl& b, skin::ButtonState state, const std::vector<uint8_t>& png);
  void ShowPng(WinControl& b, const std::vector<uint8_t>& png, bool firstFrame);
  void LogStatus(const std::u16string& caption);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  void BindShell();
  WinControl& Bound(const char* name) const;
  void Paint();
  void DrawLabel(HDC dc, WinControl& c);
  static int BaselineShift(HDC dc, int pixelHeight);

  // The mouse (WinFormMouse.cpp).
  void MouseMove(POINT p);
  void MouseDown(POINT p, bool armClick);
  void MouseUp(POINT p, bool left);
  void MouseLeave();
  WinControl* ButtonAt(POINT p) const;
  void WMMove();
  LRESULT WMNCHitTest(LPARAM lParam);

  // The image button (WinFormButtons.cpp).
  void Preprocess(WinControl& b, skin::ButtonState state);
  void ShowFace(WinControl& b, std::optional<skin::ButtonState> state);
  void Show(WinControl& b, const WinPict& face);
  void OnTimer(WinControl& b);
  // Starts a button's timer again when it stopped for want of anything to
  // do (skin::ButtonStates::NeedsTicks), before an event that may change
  // its face.
  void Wake(WinControl& b);

  // The toolkit's steps of the shared behaviour (WinFormStartup.cpp,
  // WinFormCommands.cpp).
  LauncherPlace Place() const override { return ctx_.place; }
  const WindowDesign& Design() const override { return ctx_.design; }
  void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                         const std::u16string& description) override;
  void BackgroundSetUp() override;
  bool RegisterFont(const std::vector<uint8_t>& data) override;
  void ForegroundShape() override;
  void CreateTaskbar() override;
  void HitMaskSetUp() override;
  void CreateBrowser() override;
  void SetLabelsFace(const std::u16string& face) override;
  void OpenLink(const std::u16string& address) override;
  void Minimise() override;
  bool StartProgram(const std::string& program, std::u16string& why) override;
  void CloseWindows() override;
  void HideControl(const std::string& name) override;

  RgbaImage PackImage(int32_t number) const;
  std::vector<skin::ShapeControl> ShapeControls() const;

  WinLauncherContext& ctx_;
  HWND hwnd_ = nullptr;
  std::vector<std::unique_ptr<WinControl>> controls_;
  std::vector<std::unique_ptr<ILabel>> labels_;
  std::vector<std::unique_ptr<IProgressBar>> bars_;
  std::vector<std::unique_ptr<ISkinButton>> buttons_;
  std::unique_ptr<ITaskbar> taskbarObject_;
  skin::HitMask hitMask_;
  RgbaImage layered_;  // the background window's premultiplied skin

  // Mouse state of the foreground window's buttons.
  WinControl* hot_ = nullptr;
  WinControl* pressedButton_ = nullptr;
  bool tracking_ = false;
};

extern WinForm* MainForm;
extern WinForm* MainFormFG;
extern bool foregroundDrag;

// The skinned launcher on Win32: both windows, the message loop; the exit
// code.
int RunWin32Launcher(const std::vector<std::string>& arguments);
