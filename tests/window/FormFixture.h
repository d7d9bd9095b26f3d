#pragma once
// The two launcher windows built offscreen from the demo deployment, packed
// into a launcher file by packsmith once per test program. Message boxes and
// process ends are recorded instead of shown or taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../integration/ClientFixture.h"
#include "../integration/RunProgram.h"
#include "../integration/TestServers.h"
#include "QtTestEnv.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "update/DownloaderThread.h"
#include "window/Label.h"
#include "window/MainForm.h"

namespace fs = std::filesystem;

struct Box {
  std::u16string text, caption;
};

// The demo launcher's bundle: the deployment as packsmith writes it.
inline const ResourceBundle& DemoBundle() {
  static fixture::TempDir dir;
  static const ResourceBundle bundle = [] {
    const fs::path in = dir / "plain", out = dir / "launcher";
    fixture::WriteFile(in, "not really a program");
    const ProgramResult r = RunProgram({std::string(BIN_DIR) + "/packsmith", "make", in.string(), out.string(),
                                        "--base-url", "http://127.0.0.1:9/", "--game-exe", "game.exe",
                                        "--no-shortcut", "1", "--deployment", std::string(SOURCE_DIR) + "/deploy/demo"},
                                       dir.path());
    if (r.exitCode != 0) throw std::runtime_error("packsmith: " + r.out + r.err);
    return ResourceBundle::FromFile(out);
  }();
  return bundle;
}

class Forms {
 public:
  // The launcher "runs" from a fresh folder, which is also the working
  // folder (the game's files land there).
  explicit Forms(const std::string& baseUrl, const ResourceBundle& bundle = DemoBundle())
      : cwd_(game_.path()) {
    ctx.bundle = &bundle;
    ctx.launcherFolder = game_.path().string() + "/";
    ctx.launcherPath = ctx.launcherFolder + "launcher";
    ctx.ui = &ui;
    ctx.baseUrl = Utf8ToUtf16(baseUrl);
    ctx.design = LoadDesign(bundle);
    ui.messageHook = [this](const std::u16string& text, const std::u16string& caption, MsgIcon) {
      boxes.push_back({text, caption});
    };
    ui.exitHook = [this](int code) {
      exitCodes.push_back(code);
      throw ProcessExit{code};
    };
  }
  ~Forms() {
    if (fg && fg->worker) PumpUntil([this] { return fg->worker->Finished(); });
    ui.Shutdown();
    bg.reset();
    MainForm = MainFormFG = nullptr;
  }

  // Both start-ups, as the entry point runs them.
  void Create() {
    bg = std::make_unique<TMainForm>(TMainForm::Role::Background, ctx);
    MainForm = bg.get();
    ASSERT_TRUE(bg->FormCreate());
    fg = new TMainForm(TMainForm::Role::Foreground, ctx, bg.get());
    MainFormFG = fg;
    fg->FormCreate();
  }
  bool WaitForButtons() {
    // Full check is offered at the end of every run; Start only where a game
    // program is there to start, which a failed run here has not brought.
    return PumpUntil([this] { return fg->worker && fg->worker->Finished() && fg->FullCheckBtn->Enabled(); });
  }
  std::u16string Status() const { return Utf8ToUtf16(fg->lblStatus->Caption().toStdString()); }
  const fs::path& Folder() const { return game_.path(); }

  QtWindowThread ui;
  LauncherContext ctx;
  std::unique_ptr<TMainForm> bg;
  TMainForm* fg = nullptr;
  std::vector<Box> boxes;
  std::vector<int> exitCodes;

 private:
  fixture::TempDir game_;
  fixture::CurrentDir cwd_;
};

// An address where nothing listens.
inline std::string DeadUrl() { return "http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/"; }
