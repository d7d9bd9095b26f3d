#pragma once
// TMainForm (unit MainWnd): the launcher window, built twice from the window
// design. MainForm is the background window: frameless, per-pixel alpha,
// showing only the skin, dragged by any visible pixel of it. MainFormFG is
// the foreground window above it: every control of the design, cut to the
// region of its visible controls, dragged by its labels and bars. Whichever
// window moves, the other follows.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/LauncherForm.h"
#include "shell/Shell.h"
#include "window/Design.h"
#include "window/QtFrontEnd.h"
#include "window/Shape.h"

class ResourceBundle;
class TDownloaderThread;
class TImgBtn;
class TALProgressBar;
class TLabel;
class DBusTaskbar;
struct DownloadSettings;

// What both windows share: where the launcher runs from and what it carries.
struct LauncherContext {
  const ResourceBundle* bundle = nullptr;
  std::string launcherPath;    // the running launcher's full path
  std::string launcherFolder;  // its folder, with a trailing "/"
  QtWindowThread* ui = nullptr;
  // Overrides of the settings record (--base-url, --game-exe).
  std::optional<std::u16string> baseUrl, gameExe;
  // What a replacement launcher is started with (the same overrides).
  std::vector<std::string> relaunch;
  // Test hook: every caption of lblStatus is appended to this file.
  std::string statusLog;
  WindowDesign design;

  // The same, as the toolkit-free start-up takes it.
  LauncherPlace Place() const { return LauncherPlace{bundle, launcherPath, launcherFolder, ui, {baseUrl, gameExe, relaunch}}; }
};

class TMainForm : public QWidget, public LauncherForm {
  Q_OBJECT

 public:
  using Role = LauncherForm::Role;

  // Builds the controls of the design. The foreground window is made a
  // tool window of the background window (parent), which keeps it above.
  TMainForm(Role role, LauncherContext& context, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Commands.
  void CloseBtnClick() { RunCommand(Command::Close); }
  void MinBtnClick() { RunCommand(Command::Minimise); }
  void WebsiteBtnClick() { RunCommand(Command::Website); }
  void AccountBtnClick() { RunCommand(Command::Account); }
  void DonateBtnClick() { RunCommand(Command::Donate); }
  void DiscordBtnClick() { RunCommand(Command::Discord); }
  void FbBtnClick() { RunCommand(Command::Fb); }
  void ForumBtnClick() { RunCommand(Command::Forum); }
  void FullCheckBtnClick() { RunCommand(Command::FullCheck); }
  void StartBtnClick() { RunCommand(Command::Start); }
  void engBtnClick() { RunCommand(Command::English); }
  void secondlangBtnClick() { RunCommand(Command::SecondLanguage); }

  // Window placement at first show: centred on the screen.
  void CentreOnScreen();

  QImage hitMask;
  QWidget* browser = nullptr;
  bool browserReady = false;

  // The controls of the design (null in the background window after its
  // start-up, which destroys them).
  TImage* background = nullptr;
  TALProgressBar* file_progress = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn *CloseBtn = nullptr, *MinBtn = nullptr, *ForumBtn = nullptr, *FbBtn = nullptr, *StartBtn = nullptr,
          *FullCheckBtn = nullptr, *engBtn = nullptr, *secondlangBtn = nullptr, *WebsiteBtn = nullptr,
          *AccountBtn = nullptr, *DiscordBtn = nullptr, *DonateBtn = nullptr;
  TLabel *downloadStatus = nullptr, *lblStatus = nullptr, *speedStatus = nullptr, *fileProgress = nullptr,
         *totalProgress = nullptr;
  QWidget* Panel1 = nullptr;

  // The premultiplied skin of the background window (null in the other).
  const QImage& LayeredPixels() const { return layered_; }
  // The foreground window's region (before clipping to the window).
  const QRegion& WindowRegion() const { return region_; }
  // The shape inputs of the controls in control order, as they are now.
  std::vector<ShapeControl> ShapeControls() const;

  // A window that is disabled, or blocked by a modal box, neither drags nor
  // follows.
  bool Disabled() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BindControls();
  void ConnectCommands();
  // The toolkit's steps of the shared behaviour (shell/).
  LauncherPlace Place() const override { return ctx_.Place(); }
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
  QImage PackImage(int32_t number) const;
  void WMMove();

  LauncherContext& ctx_;
  std::vector<BuiltControl> controls_;
  QImage layered_;
  QRegion region_;
  std::unique_ptr<DBusTaskbar> taskbarObject_;
  std::vector<std::unique_ptr<ILabel>> labels_;
  std::vector<std::unique_ptr<IProgressBar>> bars_;
  std::vector<std::unique_ptr<ISkinButton>> buttons_;
  // Dragging: by the window manager when it can, by hand otherwise.
  bool dragging_ = false;
  bool systemMove_ = false;
  QPoint pressGlobal_, pressPos_;
  // Repaints of the foreground window at most once a frame (see event()).
  std::chrono::steady_clock::time_point lastPaint_{};
  bool repaintPending_ = false;
};

// The two windows, process-wide as the rest of the program expects.
extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// Whether the last press on the foreground window landed on a drag area.
extern bool foregroundDrag;
