// The form both windows derive from, driven through a recording toolkit:
// the controls a design must name, the language apply and switch with the
// buttons' faces, the commands, and the calls onto the window's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "../update/Recorders.h"
#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/StringTable.h"
#include "shell/LauncherForm.h"
#include "shell/WindowCalls.h"
#include "update/DownloadSettings.h"
#include "update/LaunchSettings.h"
#include "update/PendingDisplay.h"

namespace {

// A PNG header of w x h, enough for the pack and the strip rule.
std::vector<uint8_t> PngHeader(uint32_t w, uint32_t h, uint8_t tag) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(v >> s));
  png.insert(png.end(), {8, 6, 0, 0, tag, 0, 0, 0, 0});  // the tag is the interlace byte
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
  return png;
}

WindowDesign Design() {
  WindowDesign d;
  for (const RequiredControl& r : kRequiredControls) {
    ControlDesign c;
    c.name = r.name;
    c.cls = r.cls;
    c.width = 4;
    c.height = 2;
    if (c.name == "secondlangBtn") c.tag = 100;
    d.controls.push_back(c);
  }
  return d;
}

class RecordingSkinButton : public ISkinButton {
 public:
  std::vector<std::string> log;
  bool enabled = true;
  uint32_t frames = 1;
  void SetEnabled(bool e) override {
    enabled = e;
    log.push_back(e ? "enabled" : "disabled");
  }
  bool Enabled() const override { return enabled; }
  void SetStatePng(skin::ButtonState state, const std::vector<uint8_t>& png) override {
    log.push_back(std::string(1, "DdOU"[static_cast<int>(state)]) + "=" + std::to_string(png[28]));
  }
  void ShowPng(const std::vector<uint8_t>& png, bool firstFrame) override {
    log.push_back("show " + std::to_string(png[28]) + (firstFrame ? " first frame" : ""));
  }
  uint32_t FramesCount() const override { return frames; }
};

class Form : public LauncherForm {
 public:
  ResourceBundle bundle;
  RecordingWindowThread ui;
  WindowDesign design = ::Design();
  RecordingLabel status, download, speed, fileLabel, totalLabel;
  RecordingBar fileBar, totalBar;
  RecordingSkinButton start, fullCheck;
  std::vector<std::string> desktop;
  bool programStarts = true;

  using LauncherForm::UseDeployment;

  Form() : LauncherForm(Role::Foreground) {
    BindShellControls(Controls{&status, &download, &speed, &fileLabel, &totalLabel, &fileBar, &totalBar, &start,
                               &fullCheck});
    for (int base : {0, 100}) {
      const std::u16string p = base ? u"ar" : u"en";
      bundle.PutString(base, u"Res|" + p + u"Face");
      for (int i = 1; i < 18; ++i) bundle.PutString(base + i, p + Utf8ToUtf16(std::to_string(i)));
      bundle.PutString(base + 4, base ? u"ar-dl %s." : u"Downloading ");
    }
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> images = {{-1, PngHeader(8, 8, 1)}};
    for (int32_t n = 50; n <= 55; ++n) {
      images.push_back({n, PngHeader(4, n == 54 ? 6 : 2, static_cast<uint8_t>(n))});  // 54: a strip of 3
      images.push_back({n + 100, PngHeader(4, 2, static_cast<uint8_t>(n + 100))});
    }
    bundle.Put(kPackResourceId, BuildPngPack(images));
    LoadPack();
  }
  void SetLabelsFace(const std::u16string& face) override { desktop.push_back("face " + Utf16ToUtf8(face)); }
  void OpenLink(const std::u16string& address) override { desktop.push_back("open " + Utf16ToUtf8(address)); }
  void Minimise() override { desktop.push_back("minimise"); }
  bool StartProgram(const std::string& program, std::u16string& why) override {
    desktop.push_back("run " + program);
    why = u"no such file";
    return programStarts;
  }
  void CloseWindows() override { desktop.push_back("close"); }
  void HideControl(const std::string& name) override { desktop.push_back("hide " + name); }
  void StartWorker(bool fullCheck) override { desktop.push_back(fullCheck ? "worker full" : "worker quick"); }

 private:
  LauncherPlace Place() const override {
    return LauncherPlace{&bundle, "/g/launcher", "/g/", const_cast<RecordingWindowThread*>(&ui), {}};
  }
  const WindowDesign& Design() const override { return design; }
  void CreateDesktopIcon(const std::u16string&, const std::u16string&, const std::u16string&,
                         const std::u16string&) override {}
  void BackgroundSetUp() override {}
  bool RegisterFont(const std::vector<uint8_t>&) override { return true; }
  void ForegroundShape() override { desktop.push_back("shape"); }
  void CreateTaskbar() override {}
  void HitMaskSetUp() override { desktop.push_back("hit mask"); }
  void CreateBrowser() override {}
};

TEST(DesignControls, EveryRequiredControlWithItsClassAndKnownHandlers) {
  EXPECT_NO_THROW(CheckDesignControls(Design()));
  struct Case {
    const char* what;
    void (*change)(WindowDesign&);
    const char* message;
  } cases[] = {
      {"a missing control", [](WindowDesign& d) { d.controls.erase(d.controls.begin() + 3); },
       "The window design has no control CloseBtn"},
      {"the last one missing", [](WindowDesign& d) { d.controls.pop_back(); },
       "The window design has no control Panel1"},
      {"another class", [](WindowDesign& d) { d.controls[16].cls = "TImage"; },
       "The window design's lblStatus is not a TLabel"},
      {"an unknown handler", [](WindowDesign& d) { d.controls[3].onClick = "QuitBtnClick"; },
       "The window design names the unknown handler QuitBtnClick"},
  };
  for (const Case& c : cases) {
    WindowDesign d = Design();
    c.change(d);
    try {
      CheckDesignControls(d);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const LauncherError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // A handler on a control that is no button is none of the form's business.
  WindowDesign d = Design();
  d.controls[0].onClick = "Whatever";
  EXPECT_NO_THROW(CheckDesignControls(d));
  EXPECT_EQ(ControlIndex(d, "Panel1"), std::size(kRequiredControls) - 1);
}

TEST(FormLanguage, ApplyAndSwitchCarryTheStatusPathAndTheButtonsFaces) {
  Form f;
  f.fullCheck.enabled = false;
  f.start.frames = 3;  // Start's normal face (54) is a strip of three frames of its size
  f.status.SetTag(-4);
  f.ApplyLanguage(u"data\\a.pak");
  EXPECT_EQ(f.status.Caption(), u"Downloading data\\a.pak");
  EXPECT_EQ(f.desktop, std::vector<std::string>{"face enFace"});
  EXPECT_EQ(f.fileLabel.Caption(), u"en11");
  EXPECT_EQ(f.totalLabel.Caption(), u"en12");
  EXPECT_EQ(f.StatusTexts[4], u"Downloading ");
  // The disabled face goes on show when disabled; the normal one (also the
  // pressed one) when enabled, a strip cut to its first frame.
  EXPECT_EQ(f.fullCheck.log, (std::vector<std::string>{"D=50", "show 50", "U=51", "d=51", "O=52"}));
  EXPECT_EQ(f.start.log, (std::vector<std::string>{"D=53", "U=54", "d=54", "show 54 first frame", "O=55"}));

  f.start.log.clear();
  f.desktop.clear();
  f.RunCommand(Command::SecondLanguage);
  EXPECT_EQ(f.languageBase, 100);
  EXPECT_EQ(f.status.Caption(), u"ar-dl data\\a.pak.");
  EXPECT_EQ(f.desktop, std::vector<std::string>{"face arFace"});
  EXPECT_EQ(f.start.log, (std::vector<std::string>{"D=153", "U=154", "d=154", "show 154", "O=155"}));

  // The language on show: nothing happens; back to English keeps the path.
  f.start.log.clear();
  f.RunCommand(Command::SecondLanguage);
  EXPECT_TRUE(f.start.log.empty());
  f.RunCommand(Command::English);
  EXPECT_EQ(f.status.Caption(), u"Downloading data\\a.pak");
}

// The worker's status line and the language switch follow one rule in both
// languages: "%s" is replaced where the entry has one, the path appended
// otherwise; a switch between the worker's report and its display shows
// the report in the language on show, tag and caption together.
TEST(FormLanguage, TheWorkersStatusLineFollowsTheSwitchsRule) {
  for (int language : {0, 100}) {
    Form f;
    if (language) f.RunCommand(Command::SecondLanguage);
    f.ApplyLanguage(u"");
    DownloadSettings target;
    target.lblStatus = &f.status;
    target.StatusTexts = &f.StatusTexts;
    PendingDisplay pending;
    pending.StatusLine(-4, u"data\\a.pak");
    pending.Apply(target, nullptr);
    EXPECT_EQ(f.status.Tag(), -4);
    EXPECT_EQ(f.status.Caption(), language ? u"ar-dl data\\a.pak." : u"Downloading data\\a.pak");

    // The next file is reported, then the language switches before it shows.
    pending.StatusLine(-4, u"data\\b.pak");
    f.RunCommand(language ? Command::English : Command::SecondLanguage);
    pending.Apply(target, nullptr);
    EXPECT_EQ(f.status.Caption(), language ? u"Downloading data\\b.pak" : u"ar-dl data\\b.pak.");
    f.RunCommand(language ? Command::SecondLanguage : Command::English);
    EXPECT_EQ(f.status.Caption(), language ? u"ar-dl data\\b.pak." : u"Downloading data\\b.pak");

    pending.StatusLine(6);
    pending.Apply(target, nullptr);
    EXPECT_EQ(f.status.Tag(), 6);
    EXPECT_EQ(f.status.Caption(), language ? u"ar6" : u"en6");
  }
}

TEST(FormCommands, ALinkButtonWithoutAnAddressIsHiddenAndTheShapeFollows) {
  Form f;
  for (const auto& [name, handler] : {std::pair{"WebsiteBtn", "WebsiteBtnClick"}, {"ForumBtn", "ForumBtnClick"},
                                      {"FbBtn", "FbBtnClick"}, {"CloseBtn", "CloseBtnClick"}})
    f.design.controls[ControlIndex(f.design, name)].onClick = handler;
  DeploymentSettings d;
  d.WebsiteBtn = u"https://w/";
  f.UseDeployment(d);
  EXPECT_EQ(f.desktop, (std::vector<std::string>{"hide ForumBtn", "hide FbBtn", "shape", "hit mask"}));
  // Nothing to hide: the shape stays.
  f.desktop.clear();
  d.ForumBtn = d.FbBtn = u"https://f/";
  f.UseDeployment(d);
  EXPECT_TRUE(f.desktop.empty());
}

TEST(FormCommands, EachCommandReachesItsDesktopStep) {
  struct Case {
    Command command;
    std::vector<std::string> desktop;
  } cases[] = {
      {Command::Website, {"open https://w/"}},
      {Command::Forum, {}},  // an empty address opens nothing
      {Command::Minimise, {"minimise"}},
      {Command::FullCheck, {"worker full"}},
      {Command::Start, {"run /g/game", "close"}},
  };
  for (const Case& c : cases) {
    Form f;
    DeploymentSettings d;
    d.WebsiteBtn = u"https://w/";
    f.UseDeployment(d);
    launcherSettings.gameExe = u"game";
    f.RunCommand(c.command);
    EXPECT_EQ(f.desktop, c.desktop) << static_cast<int>(c.command);
    if (c.command == Command::FullCheck) {
      EXPECT_EQ(f.start.log, std::vector<std::string>{"disabled"});
      EXPECT_EQ(f.fullCheck.log, std::vector<std::string>{"disabled"});
    }
  }
  // A game that cannot be started is said so and the launcher stays.
  Form f;
  f.programStarts = false;
  f.RunCommand(Command::Start);
  EXPECT_EQ(f.desktop, std::vector<std::string>{"run /g/game"});
  EXPECT_EQ(f.ui.Boxes(), (std::vector<RecordedBox>{
                              {u"The game could not be started: /g/game\nno such file", u"Error", MsgIcon::Error}}));
  EXPECT_THROW(f.RunCommand(Command::Close), ProcessExit);
  EXPECT_EQ(f.ui.ExitCodes(), std::vector<int>{0});
}

// A window's thread of its own: a queue of calls run in order.
class WindowThread {
 public:
  WindowThread() : thread_([this] { Loop(); }) {}
  ~WindowThread() {
    Dispatch(nullptr);
    thread_.join();
  }
  bool Dispatch(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
    ready_.notify_one();
    return true;
  }
  bool On() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Runs f on the window's thread and waits.
  void Do(const std::function<void()>& f) {
    std::promise<void> done;
    Dispatch([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!call) return;
      call();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

TEST(WindowCalls, CallsRunOnTheWindowsThreadUntilShutdownReleasesTheWaiters) {
  WindowThread window;
  WindowCalls calls([&](std::function<void()> c) { return window.Dispatch(std::move(c)); },
                    [&] { return window.On(); });
  bool ranThere = false;
  calls.RunAndWait([&] { ranThere = window.On(); });
  EXPECT_TRUE(ranThere);
  EXPECT_THROW(calls.RunAndWait([] { throw LauncherError("in the call"); }), LauncherError);
  // On the window's thread itself a call runs at once.
  window.Do([&] {
    bool inline_ = false;
    calls.RunAndWait([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
  });

  // A caller whose box is never dismissed is released by the shutdown.
  std::function<void()> release;
  std::promise<void> opened;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    calls.RunUntilReleased([&](std::function<void()> r) {
      release = std::move(r);
      opened.set_value();
    });
    returned = true;
  });
  opened.get_future().wait();
  EXPECT_FALSE(returned);
  window.Do([&] { calls.Shutdown(); });
  waiter.join();
  EXPECT_TRUE(returned);

  // Later calls are dropped; a release after the shutdown is harmless.
  bool ran = false;
  calls.RunAndWait([&] { ran = true; });
  calls.Post([&] { ran = true; });
  window.Do([&] { release(); });
  EXPECT_FALSE(ran);
}

}  // namespace
