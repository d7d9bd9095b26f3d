#pragma once
// The launcher window's behaviour that both windows share: the controls a
// design must name, the interface language (apply and switch), the skin
// pack's images, the start-up of each role, the commands behind the buttons
// and the worker. TMainForm (Qt) and WinForm (Win32) derive from
// LauncherForm and supply only what paints, takes input or talks to their
// desktop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FrontEnd.h"
#include "resources/Deployment.h"
#include "resources/PngPack.h"
#include "shell/Shell.h"
#include "skin/ButtonStates.h"
#include "skin/Design.h"
#include "update/StatusTexts.h"

class TDownloaderThread;
struct DownloadSettings;

// The controls a window design must name, with their classes; both windows
// bind these and refuse a design without them.
struct RequiredControl {
  const char* name;
  const char* cls;
};
inline constexpr RequiredControl kRequiredControls[] = {
    {"background", "TImage"},        {"file_progress", "TALProgressBar"}, {"total_progress", "TALProgressBar"},
    {"CloseBtn", "TImgBtn"},         {"MinBtn", "TImgBtn"},               {"ForumBtn", "TImgBtn"},
    {"FbBtn", "TImgBtn"},            {"StartBtn", "TImgBtn"},             {"FullCheckBtn", "TImgBtn"},
    {"engBtn", "TImgBtn"},           {"secondlangBtn", "TImgBtn"},        {"WebsiteBtn", "TImgBtn"},
    {"AccountBtn", "TImgBtn"},       {"DiscordBtn", "TImgBtn"},           {"DonateBtn", "TImgBtn"},
    {"downloadStatus", "TLabel"},    {"lblStatus", "TLabel"},             {"speedStatus", "TLabel"},
    {"fileProgress", "TLabel"},      {"totalProgress", "TLabel"},         {"Panel1", "TPanel"},
};

// Checks a design before a window is built from it: every required control
// with its class, and a known command for every button's handler. Throws
// LauncherError naming the first control or handler at fault.
void CheckDesignControls(const WindowDesign& design);
// The position in design.controls of a control CheckDesignControls found.
size_t ControlIndex(const WindowDesign& design, std::string_view name);

// A skinned button as the shared behaviour drives it.
class ISkinButton : public IButton {
 public:
  // A state picture from PNG data.
  virtual void SetStatePng(skin::ButtonState state, const std::vector<uint8_t>& png) = 0;
  // Puts PNG data on show as the face; firstFrame: only its top-left block
  // of the button's designed size.
  virtual void ShowPng(const std::vector<uint8_t>& png, bool firstFrame) = 0;
  virtual uint32_t FramesCount() const = 0;
};

class LauncherForm : public IBackgroundForm, public IForegroundForm {
 public:
  enum class Role { Background, Foreground };
  explicit LauncherForm(Role role);
  ~LauncherForm() override;
  LauncherForm(const LauncherForm&) = delete;
  LauncherForm& operator=(const LauncherForm&) = delete;

  Role role() const { return role_; }

  // The start-up of this window's role. Returns false when the process must
  // end with exit code 1 (settings); other errors are shown by the exception
  // display and the rest of the start-up is skipped.
  bool FormCreate();

  // Fills StatusTexts from the block languageBase and applies it.
  void ApplyLanguage(const std::u16string& variablePart) override;
  // A language button's click.
  void SwitchLanguage(int language);
  // A button's command (handler errors reach the caller).
  void RunCommand(Command command);

  // The skin pack's image `number` as PNG data (the pack hands out
  // everything from the image's start; the PNG ends at its end chunk).
  std::vector<uint8_t> PackPng(int32_t number) const;
  DownloadSettings MakeDownloadSettings(bool fullCheck) const;
  const DeploymentSettings& Deployment() const { return deployment_; }
  bool WorkerRunning() const;

  // Members of the form.
  ITaskbar* taskbar = nullptr;
  StatusTextTable StatusTexts;
  int languageBase = 0;
  TPngPack pack;
  std::unique_ptr<TDownloaderThread> worker;

 protected:
  // The controls the shared behaviour drives (the foreground window's).
  struct Controls {
    ILabel *lblStatus = nullptr, *downloadStatus = nullptr, *speedStatus = nullptr, *fileProgress = nullptr,
           *totalProgress = nullptr;
    IProgressBar *file_progress = nullptr, *total_progress = nullptr;
    ISkinButton *StartBtn = nullptr, *FullCheckBtn = nullptr;
  };
  void BindShellControls(const Controls& controls) { controls_ = controls; }
  const Controls& ShellControls() const { return controls_; }

  // What the toolkit supplies.
  virtual LauncherPlace Place() const = 0;
  virtual const WindowDesign& Design() const = 0;
  // The status and progress labels' font face (a language's entry 0).
  virtual void SetLabelsFace(const std::u16string& face) = 0;
  // Opens a non-empty address with the desktop's handler.
  virtual void OpenLink(const std::u16string& address) = 0;
  virtual void Minimise() = 0;
  // Starts the game program detached; false with the reason it could not.
  virtual bool StartProgram(const std::string& program, std::u16string& why) = 0;
  // Closes both windows (the launcher ends normally).
  virtual void CloseWindows() = 0;
  virtual void HideControl(const std::string& name) = 0;

  // The shared steps of IForegroundForm.
  void LoadPack() override;
  void DisableStartAndFullCheck() override;
  // Keeps the settings and hides the link buttons they leave without an
  // address (the window's shape and hit mask follow).
  void UseDeployment(DeploymentSettings deployment) override;
  void StartWorker(bool fullCheck) override;

 private:
  void StartGame();
  WorkerControls Workers() const;

  Role role_;
  Controls controls_;
  DeploymentSettings deployment_;
};
