/*
 * Turns the command line, the settings record and the deployment into a running launcher, calling
 * back through the form interfaces for whatever needs a toolkit. The shared state is
 * launcherSettings: BackgroundFormCreate fills it and applies the overrides, and
 * MakeDownloadSettings copies from it for each worker. The background start-up therefore has to
 * succeed before the foreground one starts a worker. The command functions hold no state; they map
 * a design's handler name to a Command, and a link Command to its address in the deployment.
 */
#include "shell/Shell.h"

#include <cstring>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/StringTable.h"
#include "update/DownloaderThread.h"
#include "update/LaunchSettings.h"
#include "manifest/StateFile.h"

// Some system headers of the Windows build bring in windows.h, whose
// MessageBox macro would rename the front end's method at the call below.
#ifdef MessageBox
#undef MessageBox
#endif

WindowOptions ParseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions o;
  // Each call scans from the first argument and stops at the first usable match, so a later repeat
  // is neither applied nor relayed. Because base-url is looked up first, relaunch has that order
  // too: "--game-exe=a --base-url b" gives "--base-url", "b", "--game-exe=a".
  const auto option = [&](const std::string& name) -> std::optional<std::u16string> {
    for (size_t i = 0; i < args.size(); ++i) {
      // This is only a prefix test: "--base-urls" passes it, then fits neither form below and is
      // skipped.
      if (args[i].compare(0, name.size(), name) != 0) continue;
      // An empty value counts as given: "--base-url=" yields an empty string, not nullopt, and so
      // still overrides the setting.
      if (args[i].size() > name.size() && args[i][name.size()] == '=') {
        o.relaunch.push_back(args[i]);
        return Utf8ToUtf16(args[i].substr(name.size() + 1));
      }
      // A name that is the last argument has no value to take and is ignored.
      if (args[i].size() == name.size() && i + 1 < args.size()) {
        o.relaunch.push_back(args[i]);
        o.relaunch.push_back(args[i + 1]);
        return Utf8ToUtf16(args[i + 1]);
      }
    }
    return std::nullopt;
  };
  o.baseUrl = option("--base-url");
  o.gameExe = option("--game-exe");
  return o;
}

bool BackgroundFormCreate(IBackgroundForm& form, const LauncherPlace& place) {
  try {
    LoadSettings(*place.bundle, place.launcherFolder, *place.ui);
    if (place.options.baseUrl) launcherSettings.baseUrl = *place.options.baseUrl;
    if (place.options.gameExe) {
      // The state file lives in the game's folder: read the one of this game.
      launcherSettings.gameExe = *place.options.gameExe;
      launcherSettings.storedTimestamp =
          ReadStateFile(StateFilePath(place.launcherFolder, launcherSettings.gameExe), 0.0);
    }
  } catch (const LauncherError& e) {
    place.ui->ShowException(Utf8ToUtf16(e.what()));
    return false;
  }
  // From here on errors are outside the try: they reach the caller as exceptions and do not turn
  // into the false that ends the process.
  if (!launcherSettings.noShortcut)
    form.CreateDesktopIcon(Utf8ToUtf16(place.launcherPath), launcherSettings.shortcutName,
                           Utf8ToUtf16(place.launcherFolder), ShortcutDescription(GameName(*place.bundle)));
  form.BackgroundSetUp();
  return true;
}

void LoadFont(IForegroundForm& form, const LauncherPlace& place, const std::u16string& resourceName) {
  const auto fail = [&](const char16_t* step) {
    place.ui->MessageBox(u"Failure", step, MsgIcon::Error);
    place.ui->ExitProcess(1);
  };
  // An empty name skips the lookup and is reported like a missing resource.
  const std::vector<uint8_t>* data = resourceName.empty() ? nullptr : place.bundle->Find(Utf16ToUtf8(resourceName));
  if (!data) return fail(u"FindResource");
  if (data->empty()) return fail(u"LoadResource");
  if (!form.RegisterFont(*data)) return fail(u"AddFontMemResourceEx");
}

void ForegroundFormCreate(IForegroundForm& form, const LauncherPlace& place) {
  form.LoadPack();
  for (const std::u16string& name : FontResourceNames(*place.bundle)) LoadFont(form, place, name);
  // Needs the pack for the button faces, and the fonts registered before the labels are given a
  // face.
  form.ApplyLanguage(u"");
  form.ForegroundShape();
  form.CreateTaskbar();
  // Disabling shows the disabled picture itself, a frame strip whole (the
  // button takes its size; the first tick cuts frames against that size).
  form.DisableStartAndFullCheck();
  form.HitMaskSetUp();
  form.CreateBrowser();
  // Must precede StartWorker, whose settings are built from the deployment kept here. Hiding
  // buttons may run the shape and hit mask steps again.
  form.UseDeployment(LoadDeployment(*place.bundle));
  form.StartWorker(false);
}

DownloadSettings MakeDownloadSettings(bool fullCheck, const WorkerControls& c, const DeploymentSettings& deployment,
                                      const LauncherPlace& place) {
  DownloadSettings s;
  s.baseUrl = launcherSettings.baseUrl;
  s.gameExe = launcherSettings.gameExe;
  // A full check passes 0 whatever the settings record says.
  s.spareFlag = fullCheck ? 0 : static_cast<uint8_t>(launcherSettings.spareFlag);
  s.fullCheck = fullCheck ? 1 : 0;
  s.lblStatus = c.lblStatus;
  s.downloadStatus = c.downloadStatus;
  s.speedStatus = c.speedStatus;
  s.file_progress = c.file_progress;
  s.total_progress = c.total_progress;
  s.StartBtn = c.StartBtn;
  s.FullCheckBtn = c.FullCheckBtn;
  s.StatusTexts = c.StatusTexts;
  ApplyDeployment(s, deployment);
  s.ui = place.ui;
  s.launcherPath = place.launcherPath;
  s.launcherFolder = place.launcherFolder;
  return s;
}

std::unique_ptr<TDownloaderThread> StartWorker(bool fullCheck, ITaskbar* const* taskbarSlot, const WorkerControls& c,
                                               const DeploymentSettings& deployment, const LauncherPlace& place) {
  // The worker is given the addresses of the timestamp and of the taskbar slot, not their values,
  // so both must outlive it.
  auto worker = std::make_unique<TDownloaderThread>(&launcherSettings.storedTimestamp, taskbarSlot,
                                                    MakeDownloadSettings(fullCheck, c, deployment, place));
  // Set before Start, so the arguments are in place when the thread begins.
  worker->SetRelaunchArguments(place.options.relaunch);
  worker->Start();
  return worker;
}

namespace {
struct Handler {
  const char* name;
  Command command;
};
// Names match exactly, case included. CheckDesignControls refuses a design whose button names a
// handler without a row here, so a new command needs one.
constexpr Handler kHandlers[] = {
    {"CloseBtnClick", Command::Close},         {"MinBtnClick", Command::Minimise},
    {"WebsiteBtnClick", Command::Website},     {"AccountBtnClick", Command::Account},
    {"DonateBtnClick", Command::Donate},       {"DiscordBtnClick", Command::Discord},
    {"FbBtnClick", Command::Fb},               {"ForumBtnClick", Command::Forum},
    {"FullCheckBtnClick", Command::FullCheck}, {"StartBtnClick", Command::Start},
    {"engBtnClick", Command::English},         {"secondlangBtnClick", Command::SecondLanguage},
};
}  // namespace

std::optional<Command> CommandOfHandler(std::string_view onClick) {
  for (const Handler& h : kHandlers)
    if (onClick == h.name) return h.command;
  return std::nullopt;
}

// The pointer refers into d and lasts only as long as d does. Null and empty differ: RunCommand
// goes on to its own switch on null, but stops at an empty address.
const std::u16string* LinkAddress(Command command, const DeploymentSettings& d) {
  switch (command) {
    case Command::Website: return &d.WebsiteBtn;
    case Command::Account: return &d.AccountBtn;
    case Command::Donate: return &d.DonateBtn;
    case Command::Discord: return &d.DiscordBtn;
    case Command::Fb: return &d.FbBtn;
    case Command::Forum: return &d.ForumBtn;
    default: return nullptr;
  }
}

std::vector<std::string> EmptyLinkButtons(const WindowDesign& design, const DeploymentSettings& deployment) {
  std::vector<std::string> names;
  for (const ControlDesign& c : design.controls) {
    if (c.cls != "TImgBtn") continue;
    const std::optional<Command> command = CommandOfHandler(c.onClick);
    const std::u16string* address = command ? LinkAddress(*command, deployment) : nullptr;
    if (address && address->empty()) names.push_back(c.name);
  }
  return names;
}

// Nothing is inserted between the parts, so launcherFolder must end with its separator: "/opt/g/"
// and "bin\a.exe" with '/' give "/opt/g/bin/a.exe".
std::string GameProgramPath(const std::string& launcherFolder, const std::u16string& gameExe, char separator) {
  std::string game = Utf16ToUtf8(gameExe);
  for (char& c : game)
    if (c == '\\') c = separator;
  return launcherFolder + game;
}
