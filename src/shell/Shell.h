#pragma once
// What the launcher window does, apart from painting, input and its desktop:
// the order of both windows' start-up, the settings and their overrides, the
// font step, the worker's settings, and the commands behind the buttons'
// handler names. The Qt window and the Win32 window run the same code here
// and supply only the toolkit's steps.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FrontEnd.h"
#include "resources/Deployment.h"
#include "skin/Design.h"
#include "update/DownloadSettings.h"

class ResourceBundle;
class TDownloaderThread;

// The window launcher's options: --base-url and --game-exe ("--name value"
// or "--name=value"), which override the settings record and are handed to
// a replacement launcher as they were given.
struct WindowOptions {
  std::optional<std::u16string> baseUrl, gameExe;
  std::vector<std::string> relaunch;
};
WindowOptions ParseWindowOptions(const std::vector<std::string>& arguments);  // without the program name

// Where the launcher runs from and what it carries; both windows share it.
struct LauncherPlace {
  const ResourceBundle* bundle = nullptr;
  std::string launcherPath;    // the running launcher's full path (UTF-8)
  std::string launcherFolder;  // its folder, with its trailing separator
  IWindowThread* ui = nullptr;
  WindowOptions options;
};

// The background window's toolkit steps.
class IBackgroundForm {
 public:
  virtual ~IBackgroundForm() = default;
  // The desktop shortcut (a .desktop entry on Linux, a .lnk on Windows).
  virtual void CreateDesktopIcon(const std::u16string& target, const std::u16string& name,
                                 const std::u16string& workingFolder, const std::u16string& description) = 0;
  // The layered skin of pack image -1; the window's controls are destroyed.
  virtual void BackgroundSetUp() = 0;
};

// The background window's start-up: settings (with the options' overrides
// and the state file of an overridden game), the shortcut while the settings
// ask for it, the layered skin. false: the settings could not be loaded (the
// error was shown); the process must end with exit code 1.
bool BackgroundFormCreate(IBackgroundForm& form, const LauncherPlace& place);

// The foreground window's toolkit steps, in the order they run.
class IForegroundForm {
 public:
  virtual ~IForegroundForm() = default;
  virtual void LoadPack() = 0;
  // Registers the font resource's bytes for the process; false: refused.
  virtual bool RegisterFont(const std::vector<uint8_t>& data) = 0;
  virtual void ApplyLanguage(const std::u16string& variablePart) = 0;
  virtual void ForegroundShape() = 0;
  virtual void CreateTaskbar() = 0;
  virtual void DisableStartAndFullCheck() = 0;
  virtual void HitMaskSetUp() = 0;
  virtual void CreateBrowser() = 0;
  virtual void UseDeployment(DeploymentSettings deployment) = 0;
  virtual void StartWorker(bool fullCheck) = 0;
};

// The foreground window's start-up: pack, fonts of every language block,
// English, shape, taskbar, Start and Full check disabled, hit mask, web
// view, deployment settings, the first worker. Errors (LauncherError) reach
// the caller, which shows them and skips the rest.
void ForegroundFormCreate(IForegroundForm& form, const LauncherPlace& place);

// One font step: the resource's bytes registered through the form. A
// missing resource (or the empty name), empty data or a refusal shows
// "Failure" with the failing step as title (FindResource, LoadResource,
// AddFontMemResourceEx) and ends the process with exit code 1.
void LoadFont(IForegroundForm& form, const LauncherPlace& place, const std::u16string& resourceName);

// The controls a worker reports to.
struct WorkerControls {
  ILabel *lblStatus = nullptr, *downloadStatus = nullptr, *speedStatus = nullptr;
  IProgressBar *file_progress = nullptr, *total_progress = nullptr;
  IButton *StartBtn = nullptr, *FullCheckBtn = nullptr;
  StatusTextTable* StatusTexts = nullptr;
};
DownloadSettings MakeDownloadSettings(bool fullCheck, const WorkerControls& controls,
                                      const DeploymentSettings& deployment, const LauncherPlace& place);
// A new worker on those settings, started; the caller drops the previous one
// (it has finished: Full check is enabled only after a worker's end).
std::unique_ptr<TDownloaderThread> StartWorker(bool fullCheck, ITaskbar* const* taskbarSlot,
                                               const WorkerControls& controls, const DeploymentSettings& deployment,
                                               const LauncherPlace& place);

// The commands behind the design's handler names.
enum class Command {
  Close, Minimise, Website, Account, Donate, Discord, Fb, Forum, FullCheck, Start, English, SecondLanguage
};
std::optional<Command> CommandOfHandler(std::string_view onClick);
// A link command's address (possibly empty: nothing is opened); nullptr for
// the other commands.
const std::u16string* LinkAddress(Command command, const DeploymentSettings& deployment);
// The program Start runs: the launcher's folder followed by gameExe, its
// "\" separators turned into `separator`.
std::string GameProgramPath(const std::string& launcherFolder, const std::u16string& gameExe, char separator);

// The shortcut's description (the desktop entry's comment) for a game.
inline std::u16string ShortcutDescription(const std::u16string& gameName) { return u"Play " + gameName; }

// The design's link buttons whose address the deployment leaves empty: they
// are hidden.
std::vector<std::string> EmptyLinkButtons(const WindowDesign& design, const DeploymentSettings& deployment);
