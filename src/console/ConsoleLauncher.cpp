/*
 * Runs one update from the command line and turns its outcome into an exit code. Arguments are
 * parsed first, then settings are gathered from the resource bundle, the deployment and the
 * command line, where the command line wins. The worker thread does the update while this thread
 * runs the event loop that owns the controls and the terminal view. When the worker finishes it
 * makes the loop quit; only then are the last state drawn and the outcome read. A replaced
 * launcher may end in a hand-over script that takes over this process.
 */
#include "console/ConsoleLauncher.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleControls.h"
#include "console/ConsoleWindowThread.h"
#include "console/TerminalView.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Terminal.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "resources/PngPack.h"
#include "resources/StringTable.h"
#include "update/DownloaderThread.h"
#include "update/LaunchSettings.h"
#include "manifest/StateFile.h"
#include "update/StatusTexts.h"

namespace {

constexpr const char* kUsage =
    "usage: launcher --console [--full-check] [--base-url URL] [--game-exe PATH] [--max-rate N]\n"
    "Brings the game client in the launcher's folder up to date, whatever the current folder.\n"
    "  --full-check     verify every file by its content\n"
    "  --base-url URL   update server folder (ends with \"/\"), instead of the deployment's\n"
    "  --game-exe PATH  game executable relative to the launcher's folder, instead of the deployment's\n"
    "  --max-rate N     take at most N bytes per second from the network (0: no limit), instead of the\n"
    "                   deployment's\n"
    "Exit codes (after a self-update, the new launcher's own):\n"
    "  0  the game files are up to date\n"
    "  1  settings or server address unusable\n"
    "  2  bad arguments\n"
    "  3  the update list could not be fetched, read or trusted\n"
    "  4  the new launcher could not be fetched or put in place\n"
    "  5  another error stopped the run\n"
    "  6  a file was not updated (a download failed, or a file did not match its digest)\n"
    "  7  another launcher is updating the same game folder\n";

// The optionals tell an option that was not given from one given with an empty value, which still
// overrides.
struct Options {
  bool fullCheck = false;
  std::optional<std::string> baseUrl, gameExe, maxRateText;
  std::optional<int64_t> maxRate;
  std::vector<std::string> relaunch;  // what a replacement launcher is started with
};

// False after printing what is wrong.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Accepts both "--max-rate 500" and "--max-rate=500" and records the option for the relaunch
    // in the form it was given. The first form also moves i past the value. A name that is the
    // last argument has no value and matches neither form, so it ends in the "unknown or
    // incomplete" message.
    auto value = [&](const char* name, std::optional<std::string>& into) {
      const std::string prefix = std::string(name) + "=";
      if (a == name && i + 1 < argc) {
        into = argv[++i];
        o.relaunch.push_back(a);
        o.relaunch.push_back(*into);
        return true;
      }
      if (a.starts_with(prefix)) {
        into = a.substr(prefix.size());
        o.relaunch.push_back(a);
        return true;
      }
      return false;
    };
    if (a == "--console") {
      o.relaunch.push_back(a);
    } else if (a == "--full-check") {
      o.fullCheck = true;  // the replacement starts with a normal run
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return false;
    } else if (!value("--base-url", o.baseUrl) && !value("--game-exe", o.gameExe) &&
               !value("--max-rate", o.maxRateText)) {
      std::fprintf(stderr, "launcher: unknown or incomplete option \"%s\"\n%s", a.c_str(), kUsage);
      return false;
    }
  }
  if (o.maxRateText) {
    const std::string& t = *o.maxRateText;
    int64_t rate = 0;
    // from_chars stops at the first character it cannot use, so "10k" yields 10 with end at the
    // "k"; comparing end with the end of the text refuses it. A number too large for int64_t comes
    // back in err.
    const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), rate);
    if (t.empty() || err != std::errc() || end != t.data() + t.size() || rate < 0 || rate > kMaxBytesPerSecondLimit) {
      std::fprintf(stderr, "launcher: --max-rate takes a whole number of bytes per second from 0 to %lld, not \"%s\"\n",
                   static_cast<long long>(kMaxBytesPerSecondLimit), t.c_str());
      return false;
    }
    o.maxRate = rate;
  }
  return true;
}

// Replaced gives 0 only when there is no hand-over script; with one, the caller deals with it
// before coming here. Outcomes without a code of their own share 5.
int ExitCode(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Updated:
    case RunOutcome::Replaced:
    case RunOutcome::Exited:
      return 0;
    case RunOutcome::ManifestFailed:
      return 3;
    case RunOutcome::SelfUpdateFailed:
      return 4;
    case RunOutcome::DownloadFailed:
    case RunOutcome::NotVerified:
      return 6;
    case RunOutcome::FolderBusy:
      return 7;
    case RunOutcome::Aborted:
    case RunOutcome::Stopped:
    case RunOutcome::Running:
      break;
  }
  return 5;
}

}  // namespace

bool EnterLauncherFolder() {
  int err = 0;
  if (EnterExecutableFolder(err)) return true;
  std::fprintf(stderr, "launcher: cannot enter the launcher's folder %s: %s\n", ExecutableFolder().c_str(),
               ErrorText(err).c_str());
  return false;
}

int RunConsoleLauncher(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    // Parse returns false for a help request as well as for a mistake, so the arguments are looked
    // through again: "--help" ends with 0, an unknown option with 2.
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return 0;
    return 2;
  }

  UseUtf8Output();
  // The view and the worker keep pointers to these locals. Being declared first, they are
  // destroyed last, after the worker, the loop and the view.
  ConsoleLabel lblStatus, downloadStatus, speedStatus;
  ConsoleBar fileProgress, totalProgress;
  ConsoleButton startBtn, fullCheckBtn;
  TerminalView view({&lblStatus, &downloadStatus, &speedStatus, &fileProgress, &totalProgress}, stdout, stderr,
                    IsTerminal(stdout));
  ConsoleWindowThread ui(&view);
  StatusTextTable texts(EnglishStatusTexts());

  const std::string launcherFolder = ExecutableFolder();
  DownloadSettings s;
  double storedTimestamp = 0.0;
  try {
    const ResourceBundle& bundle = ResourceBundle::Running();
    // Without a settings record in the bundle the command line must give the address.
    if (bundle.Find(kSettingsResourceId) || !options.baseUrl) {
      LoadSettings(bundle, launcherFolder, ui);
      s.baseUrl = launcherSettings.baseUrl;
      s.gameExe = launcherSettings.gameExe;
      s.spareFlag = launcherSettings.spareFlag ? 1 : 0;
      storedTimestamp = launcherSettings.storedTimestamp;
    }
    // The console shows no skin, but a damaged pack means a damaged
    // launcher: it ends as the window would (exit code 1).
    if (bundle.Find(kPackResourceId) && !TPngPack().LoadFromResource(bundle, kPackResourceId))
      throw LauncherError("The skin image pack of " + ExecutablePath().string() + " is damaged.");
    std::vector<std::u16string> english = LoadLanguageBlock(bundle, 0);
    // A shorter table would leave entries missing, so the built-in English texts stay in place
    // below 18.
    if (english.size() >= 18) texts.Replace(std::move(english));
    const DeploymentSettings deployment = LoadDeployment(bundle);
    ApplyDeployment(s, deployment);
    // Must follow ApplyDeployment, which would otherwise have the last word on the rate. An
    // explicit 0 counts as given and lifts the limit.
    if (options.maxRate) s.maxBytesPerSecond = *options.maxRate;
    if (options.baseUrl || options.gameExe) {
      if (options.baseUrl) s.baseUrl = Utf8ToUtf16(*options.baseUrl);
      if (options.gameExe) s.gameExe = Utf8ToUtf16(*options.gameExe);
      // The state file's path depends on the game executable, so the timestamp is read again once
      // the overrides are in. It is also needed with only --base-url given, since LoadSettings may
      // have been skipped and the timestamp would still be 0.0.
      storedTimestamp = ReadStateFile(StateFilePath(launcherFolder, s.gameExe), 0.0);
    }
  } catch (const LauncherError& e) {
    // Works before the loop has started, because ShowException writes through the view directly
    // instead of queueing a call.
    ui.ShowException(Utf8ToUtf16(e.what()));
    return 1;
  }

  s.fullCheck = options.fullCheck ? 1 : 0;
  s.lblStatus = &lblStatus;
  s.downloadStatus = &downloadStatus;
  s.speedStatus = &speedStatus;
  s.file_progress = &fileProgress;
  s.total_progress = &totalProgress;
  s.StartBtn = &startBtn;
  s.FullCheckBtn = &fullCheckBtn;
  s.StatusTexts = &texts;
  s.ui = &ui;
  s.launcherPath = ExecutablePath().string();
  s.launcherFolder = launcherFolder;
  // A script must be able to tell a failed download: the run ends with its
  // own exit code instead of the window's "end the process with 0".
  s.exitOnFailedDownload = false;
  // The caller waits on this process until the new launcher has ended.
  s.handOverInPlace = true;

  // Set directly, without the event loop: the worker does not exist yet, so no other thread
  // touches the controls.
  lblStatus.SetCaption(texts[1]);
  ITaskbar* taskbar = nullptr;  // a terminal has no taskbar button
  // The worker is handed the addresses of storedTimestamp and taskbar, so both must stay alive
  // until WaitFor has returned.
  TDownloaderThread worker(&storedTimestamp, &taskbar, s);  // ends the process (1) for a bad address
  worker.SetRelaunchArguments(options.relaunch);
  // Set before Start: a worker that finished without this callback would never call Quit, and Run
  // below would wait forever.
  worker.SetOnFinished([&ui] { ui.Quit(); });
  worker.Start();
  // This thread becomes the loop's thread and serves the worker's calls until Quit. WaitFor then
  // makes sure the worker has ended before its outcome is read, and Finish can read the controls
  // because nothing changes them any more.
  ui.Run();
  worker.WaitFor();
  view.Finish();
  // On success the script takes this process's place and the call does not return, so the lines
  // after it are the failure path. The view has already drawn and flushed its last state by then.
  if (worker.Outcome() == RunOutcome::Replaced && !worker.HandOverScript().empty()) {
    int err = 0;
    ReplaceProcessWithScript(PathFromUtf8(worker.HandOverScript()), err);
    std::fprintf(stderr, "launcher: cannot start %s: %s\n", worker.HandOverScript().c_str(), ErrorText(err).c_str());
    return 4;
  }
  return ExitCode(worker.Outcome());
}
