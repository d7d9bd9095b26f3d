// The launcher windows offscreen: start-up, shape, language and commands,
// against the demo deployment and real servers on 127.0.0.1.
#include <QDateTime>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <QUrl>

#include "FormFixture.h"
#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "resources/Settings.h"
#include "resources/StringTable.h"
#include "update/LaunchSettings.h"
#include "shell/Language.h"

#include <atomic>
#include <thread>

// The window system's mouse input, as QtGui exports it for its test library.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

TEST(StartUp, ShowsTheStartTextsUntilTheWorkerReportsThenItsClosingSteps) {
  Forms f(DeadUrl());
  f.Create();
  // The worker's first report needs the window's thread, which has not run
  // yet: what shows is the start-up's own.
  EXPECT_EQ(f.fg->lblStatus->Caption(), "Checking files, please wait...");
  EXPECT_EQ(f.fg->fileProgress->Caption(), "File Progress");
  EXPECT_EQ(f.fg->totalProgress->Caption(), "Total Progress");
  EXPECT_EQ(f.fg->lblStatus->font().family(), "Caladea");
  EXPECT_EQ(f.fg->lblStatus->font().pixelSize(), 15);
  EXPECT_EQ(f.fg->downloadStatus->font().family(), "Caladea");
  EXPECT_FALSE(f.fg->StartBtn->Enabled());
  EXPECT_FALSE(f.fg->FullCheckBtn->Enabled());
  EXPECT_TRUE(f.fg->browser && f.fg->browser->isHidden());
  EXPECT_EQ(f.fg->browser->geometry(), QRect(772, 8, 752, 21));
  EXPECT_EQ(f.fg->taskbar, nullptr);  // no session bus here

  // The background window: the skin's size, its controls gone, the skin's
  // pixels premultiplied.
  EXPECT_TRUE(f.bg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() == 1);  // only MainFormFG
  EXPECT_EQ(f.bg->size(), f.bg->LayeredPixels().size());
  EXPECT_EQ(f.bg->LayeredPixels().format(), QImage::Format_ARGB32_Premultiplied);

  ASSERT_TRUE(f.WaitForButtons());
  EXPECT_EQ(f.Status(), u"Could not update files");
  ASSERT_FALSE(f.boxes.empty());
  EXPECT_EQ(f.boxes[0].caption, u"Unable to download...");
  // A run that did not finish leaves the bars empty and offers no Start
  // without a game program to start.
  EXPECT_EQ(f.fg->total_progress->Position(), 0);
  EXPECT_EQ(f.fg->total_progress->Max(), 1);
  EXPECT_TRUE(f.fg->FullCheckBtn->Enabled());
  EXPECT_FALSE(f.fg->StartBtn->Enabled());
}

TEST(StartUp, FontBlockWithoutBarFailsOnTheEmptyResourceName) {
  ResourceBundle bundle = DemoBundle();
  bundle.PutString(0, u"Caladea");
  Forms f(DeadUrl(), bundle);
  f.bg = std::make_unique<TMainForm>(TMainForm::Role::Background, f.ctx);
  MainForm = f.bg.get();
  ASSERT_TRUE(f.bg->FormCreate());
  f.fg = new TMainForm(TMainForm::Role::Foreground, f.ctx, f.bg.get());
  MainFormFG = f.fg;
  EXPECT_THROW(f.fg->FormCreate(), ProcessExit);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].text, u"Failure");
  EXPECT_EQ(f.boxes[0].caption, u"FindResource");
  EXPECT_EQ(f.exitCodes, std::vector<int>{1});
  EXPECT_EQ(f.fg->worker, nullptr);
}

TEST(StartUp, MissingSettingsEndWithCodeOneBeforeAnyWindow) {
  ResourceBundle bundle;
  for (const auto& [name, data] : DemoBundle().Names()) bundle.Put(name, *data);
  Forms f(DeadUrl(), bundle);
  f.bg = std::make_unique<TMainForm>(TMainForm::Role::Background, f.ctx);
  MainForm = f.bg.get();
  EXPECT_FALSE(f.bg->FormCreate());
  ASSERT_EQ(f.boxes.size(), 2u);
  EXPECT_EQ(f.boxes[0].text, u"No settings. Please use Packsmith.exe");
  EXPECT_EQ(f.boxes[1].text, u"No resource!");
  EXPECT_FALSE(f.bg->isVisible());
}

TEST(StartUp, ShortcutIsRewrittenAtEveryStartOnlyWhileTheSettingsAskForIt) {
  fixture::TempDir home;
  fs::create_directories(home / "Desktop");
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  const fs::path entry = home / "Desktop/Korvale Vestra.desktop";

  ResourceBundle bundle = DemoBundle();
  SettingsRecord record{u"", u"http://127.0.0.1:9/", u"Korvale Vestra", u"0", u"0", u"game.exe"};
  bundle.Put(kSettingsResourceId, EncodeSettings(record));
  for (int start = 0; start < 2; ++start) {
    Forms f(DeadUrl(), bundle);
    TMainForm bg(TMainForm::Role::Background, f.ctx);
    ASSERT_TRUE(bg.FormCreate());
    ASSERT_TRUE(fs::exists(entry)) << "start " << start;
    const std::string text = fixture::ReadFile(entry);
    EXPECT_NE(text.find("Exec=\"" + f.ctx.launcherPath + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("Path=" + f.ctx.launcherFolder + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Comment=Play Korvale Vestra\n"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(home / ".local/share/icons/Korvale Vestra.png"));
    fs::remove(entry);  // the player deletes it; the next start brings it back
  }
  fs::remove_all(home / ".local");
  {
    Forms f(DeadUrl());  // the demo deployment asks for no shortcut
    TMainForm bg(TMainForm::Role::Background, f.ctx);
    ASSERT_TRUE(bg.FormCreate());
  }
  EXPECT_TRUE(fs::is_empty(home / "Desktop"));
  EXPECT_FALSE(fs::exists(home / ".local"));
  ::setenv("HOME", oldHome.c_str(), 1);
}

TEST(Shape, RegionAndHitMaskOfTheDemoDesign) {
  Forms f(DeadUrl());
  f.Create();
  const QRegion& region = f.fg->WindowRegion();
  const std::vector<ShapeControl> controls = f.fg->ShapeControls();

  // Panel1 is hidden but always first in the region.
  EXPECT_TRUE(region.contains(QRect(772, 8, 752, 21)));
  // A hidden control adds nothing: the forum, social and language buttons.
  for (const char* name : {"ForumBtn", "FbBtn", "engBtn", "secondlangBtn"})
    for (const ShapeControl& c : controls)
      if (c.name == name) {
        ASSERT_FALSE(c.visible) << name;
        EXPECT_FALSE(region.intersects(QRegion(c.rect).subtracted(QRect(772, 8, 752, 21)))) << name;
      }
  // The fully transparent pixels of visible buttons are cut out, unless a
  // later control covers them again.
  int cut = 0;
  for (size_t i = 0; i < controls.size(); ++i) {
    const ShapeControl& c = controls[i];
    if (!c.visible || c.kind != ControlKind::Button || c.picture.isNull()) continue;
    for (int y = 0; y < c.picture.height(); ++y)
      for (int x = 0; x < c.picture.width(); ++x) {
        if (qAlpha(c.picture.pixel(x, y)) != 0) continue;
        const QPoint p = c.rect.topLeft() + QPoint(x, y);
        bool later = false;
        for (size_t j = i + 1; j < controls.size(); ++j)
          later = later || (controls[j].visible && controls[j].name != "background" && controls[j].rect.contains(p));
        if (later) continue;
        EXPECT_FALSE(region.contains(p)) << c.name.toStdString() << " " << x << "," << y;
        ++cut;
      }
  }
  EXPECT_GT(cut, 0) << "the demo's buttons have see-through corners";
  // The demo's disabled Start face is one frame: the button keeps its size.
  EXPECT_EQ(f.fg->StartBtn->size(), QSize(158, 36));
  EXPECT_FALSE(region.contains(QPoint(400, 600)));

  // The drag areas are exactly the five labels and the two bars.
  QRegion drag;
  for (QWidget* w : std::initializer_list<QWidget*>{f.fg->file_progress, f.fg->total_progress, f.fg->downloadStatus,
                                                    f.fg->lblStatus, f.fg->speedStatus, f.fg->fileProgress,
                                                    f.fg->totalProgress})
    drag += w->geometry();
  ASSERT_EQ(f.fg->hitMask.size(), QSize(849, 645));
  for (int y = 0; y < 645; ++y)
    for (int x = 0; x < 849; ++x)
      if (IsDragArea(f.fg->hitMask, QPoint(x, y)) != drag.contains(QPoint(x, y)))
        FAIL() << "drag area wrong at " << x << "," << y;
}

// A disabled face that is a whole animation strip goes on show whole: the
// button takes the strip's size and the region is built from the strip.
TEST(Shape, ADisabledFaceThatIsAStripSizesTheButtonAndTheRegion) {
  fixture::TempDir dir;
  fs::copy(fs::path(SOURCE_DIR) / "deploy/demo", dir / "demo", fs::copy_options::recursive);
  constexpr int kFrames = 48, kW = 158, kH = 36;
  QImage strip(kW, kH * kFrames, QImage::Format_ARGB32);
  strip.fill(qRgba(0, 0, 0, 255));  // blocks after the first: no change
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) strip.setPixel(x, y, qRgba(120, 110, 100, 255));
  strip.setPixel(0, 0, qRgba(0, 0, 0, 0));
  ASSERT_TRUE(strip.save(QString::fromStdString((dir / "demo/skin/53.png").string()), "PNG"));
  const fs::path plain = dir / "plain", out = dir / "launcher";
  fixture::WriteFile(plain, "not really a program");
  const ProgramResult r = RunProgram({std::string(BIN_DIR) + "/packsmith", "make", plain.string(), out.string(),
                                      "--base-url", "http://127.0.0.1:9/", "--game-exe", "game.exe", "--no-shortcut",
                                      "1", "--deployment", (dir / "demo").string()},
                                     dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const ResourceBundle bundle = ResourceBundle::FromFile(out);

  Forms f(DeadUrl(), bundle);
  f.Create();
  EXPECT_EQ(f.fg->StartBtn->size(), QSize(kW, kH * kFrames));
  const QRegion& region = f.fg->WindowRegion();
  const QPoint start = f.fg->StartBtn->pos();
  EXPECT_TRUE(region.contains(start + QPoint(54, kH + 15)));  // below the first frame, inside the strip
  EXPECT_FALSE(region.contains(start));                        // the strip's see-through pixel
  EXPECT_TRUE(f.boxes.empty());
}

TEST(Language, SwitchKeepsTheFilePathAndTheSameLanguageChangesNothing) {
  Forms f(DeadUrl());
  f.Create();
  ASSERT_TRUE(f.WaitForButtons());
  // The failed run offers no Start here (no game program); the faces of an
  // enabled Start are what the switch must keep right.
  f.fg->StartBtn->SetEnabled(true);
  const std::vector<std::u16string> arabic = LoadLanguageBlock(DemoBundle(), 100);
  ASSERT_GE(arabic.size(), 18u);
  ILabel* status = f.fg->MakeDownloadSettings(false).lblStatus;

  // The same language: nothing is re-applied, not even the status line.
  status->SetTag(1);
  status->SetCaption(u"as the worker left it");
  f.fg->engBtnClick();
  EXPECT_EQ(status->Caption(), u"as the worker left it");

  // Enabling puts the normal face's whole strip on show; the next tick shows
  // its frame and the button its size again. A player's click comes later.
  ASSERT_TRUE(PumpUntil([&] { return f.fg->StartBtn->height() == 36; }));
  const QImage englishStart = f.fg->StartBtn->DisPict();
  status->SetTag(-4);
  status->SetCaption(u"Downloading data\\maps\\north map.dat");
  emit f.fg->secondlangBtn->clicked();  // hidden, but wired as designed
  EXPECT_EQ(f.fg->languageBase, 100);
  EXPECT_EQ(status->Caption(), ComposeStatus(arabic[4], u"data\\maps\\north map.dat"));
  EXPECT_EQ(f.fg->StatusTexts[1], arabic[1]);
  EXPECT_EQ(f.fg->fileProgress->Caption(), Q(arabic[11]));
  EXPECT_EQ(f.fg->totalProgress->Caption(), Q(arabic[12]));
  EXPECT_NE(f.fg->StartBtn->DisPict(), englishStart);
  EXPECT_TRUE(f.fg->StartBtn->Enabled());  // the faces follow the state
  EXPECT_EQ(f.fg->StartBtn->Picture().height(), 36);

  emit f.fg->engBtn->clicked();
  EXPECT_EQ(status->Caption(), u"Downloading data\\maps\\north map.dat");
  EXPECT_EQ(f.fg->fileProgress->Caption(), "File Progress");
  EXPECT_EQ(f.fg->StartBtn->DisPict(), englishStart);

  // A tag of 0 leaves the status line and the fonts alone.
  status->SetTag(0);
  status->SetCaption(u"untouched");
  QFont odd = f.fg->lblStatus->font();
  odd.setFamily("Serif");
  f.fg->lblStatus->setFont(odd);
  f.fg->secondlangBtnClick();
  EXPECT_EQ(status->Caption(), u"untouched");
  EXPECT_EQ(f.fg->lblStatus->font().family(), "Serif");
  EXPECT_EQ(f.fg->fileProgress->Caption(), Q(arabic[11]));
}

class Recorder : public QObject {
  Q_OBJECT
 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString()); }

 public:
  std::vector<QString> opened;
};

TEST(Commands, LinksCloseAndMinimise) {
  Forms f(DeadUrl());
  f.Create();
  Recorder recorder;
  QDesktopServices::setUrlHandler("https", &recorder, "open");
  for (TImgBtn* b : {f.fg->WebsiteBtn, f.fg->AccountBtn, f.fg->DonateBtn, f.fg->DiscordBtn, f.fg->FbBtn, f.fg->ForumBtn})
    emit b->clicked();
  QDesktopServices::unsetUrlHandler("https");
  const DeploymentSettings& d = f.fg->Deployment();
  // The forum's address is empty: nothing is opened for it.
  EXPECT_EQ(recorder.opened, (std::vector<QString>{Q(d.WebsiteBtn), Q(d.AccountBtn), Q(d.DonateBtn), Q(d.DiscordBtn),
                                                   Q(d.FbBtn)}));
  EXPECT_TRUE(recorder.opened[1].endsWith("/en/sign-in"));

  f.bg->show();
  f.fg->show();
  emit f.fg->MinBtn->clicked();
  EXPECT_TRUE(f.bg->isMinimized());
  EXPECT_TRUE(f.fg->isHidden());
  f.bg->showNormal();
  EXPECT_TRUE(f.fg->isVisible());

  // Close: at once, with 0, whatever runs.
  EXPECT_THROW(f.fg->CloseBtnClick(), ProcessExit);
  EXPECT_EQ(f.exitCodes, std::vector<int>{0});
}

TEST(Commands, MovesFollowTheRules) {
  Forms f(DeadUrl());
  f.Create();
  f.bg->show();
  f.fg->show();
  f.bg->move(100, 50);
  EXPECT_EQ(f.fg->pos(), QPoint(100, 50));  // the background leads
  foregroundDrag = false;
  f.fg->move(300, 300);
  EXPECT_EQ(f.bg->pos(), QPoint(100, 50));  // a move it did not start is not passed back
  foregroundDrag = true;
  f.fg->move(200, 220);
  EXPECT_EQ(f.bg->pos(), QPoint(200, 220));
  f.bg->setEnabled(false);  // a disabled window does not lead
  f.bg->move(10, 10);
  EXPECT_EQ(f.fg->pos(), QPoint(200, 220));
  foregroundDrag = false;
}

// Mouse input as the window system delivers it: through the platform's
// event queue, where a modal window would hold it back.
void Mouse(QWidget* w, QPoint at, QEvent::Type type, Qt::MouseButtons held) {
  QWindow* window = w->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint global = w->mapToGlobal(at);
  qt_handleMouseEvent(window, window->mapFromGlobal(global), global, held,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, type, Qt::NoModifier,
                      static_cast<int>(QDateTime::currentMSecsSinceEpoch() & 0x3fffffff));
  QCoreApplication::processEvents();
}
void ClickOn(QWidget* w) {
  Mouse(w, w->rect().center(), QEvent::MouseButtonPress, Qt::LeftButton);
  Mouse(w, w->rect().center(), QEvent::MouseButtonRelease, Qt::NoButton);
}

QMessageBox* BoxTitled(Forms& f, const QString& title) {
  for (QMessageBox* box : f.ui.OpenBoxes())
    if (box->windowTitle() == title) return box;
  return nullptr;
}

// The worker's "Unable to download..." and a checker's "Hashes mismatch!"
// open at once: the windows still drag, follow and take clicks, each box
// releases only its own caller, in either order, and Close still ends.
TEST(MessageBoxes, BoxesOfOtherThreadsLeaveTheWindowsUsable) {
  Forms f(DeadUrl());
  f.ui.messageHook = nullptr;  // real boxes
  f.ui.exitHook = [&](int code) { f.exitCodes.push_back(code); };
  f.Create();
  f.bg->show();
  f.fg->show();
  const QString workerCaption = "Unable to download...", checkerCaption = "data\\maps\\north.map";
  ASSERT_TRUE(PumpUntil([&] { return BoxTitled(f, workerCaption) != nullptr; }));
  std::atomic<bool> checkerReleased{false};
  std::thread checker([&] {
    f.ui.MessageBox(u"Hashes mismatch!", checkerCaption.toStdU16String(), MsgIcon::Error);
    checkerReleased = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return BoxTitled(f, checkerCaption) != nullptr; }));
  EXPECT_EQ(f.ui.OpenBoxes().size(), 2u);
  EXPECT_EQ(BoxTitled(f, checkerCaption)->text(), "Hashes mismatch!");
  EXPECT_EQ(BoxTitled(f, checkerCaption)->icon(), QMessageBox::Critical);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(f.bg->Disabled());
  EXPECT_FALSE(f.fg->Disabled());

  // A label drags both windows.
  const QPoint before = f.fg->pos();
  const QPoint grip(10, 8);
  Mouse(f.fg->lblStatus, grip, QEvent::MouseButtonPress, Qt::LeftButton);
  Mouse(f.fg->lblStatus, grip + QPoint(30, 20), QEvent::MouseMove, Qt::LeftButton);
  Mouse(f.fg->lblStatus, grip, QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(f.fg->pos(), before + QPoint(30, 20));
  EXPECT_EQ(f.bg->pos(), f.fg->pos());
  foregroundDrag = false;

  // A link and Minimise answer.
  Recorder recorder;
  QDesktopServices::setUrlHandler("https", &recorder, "open");
  ClickOn(f.fg->WebsiteBtn);
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(recorder.opened.size(), 1u);
  ClickOn(f.fg->MinBtn);
  EXPECT_TRUE(f.bg->isMinimized());
  f.bg->showNormal();

  // The later box first: only the checker goes on.
  BoxTitled(f, checkerCaption)->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(PumpUntil([&] { return checkerReleased.load(); }));
  checker.join();
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(f.fg->worker->Finished());
  EXPECT_EQ(f.Status(), u"Downloading updates list");  // the worker still waits
  ASSERT_NE(BoxTitled(f, workerCaption), nullptr);

  // Close while a box is open ends as always.
  ClickOn(f.fg->CloseBtn);
  EXPECT_EQ(f.exitCodes, std::vector<int>{0});

  BoxTitled(f, workerCaption)->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(f.WaitForButtons());
  EXPECT_EQ(f.Status(), u"Could not update files");
  EXPECT_TRUE(f.ui.OpenBoxes().empty());
}

// Dismissed in the order they came, each box still releases its own caller,
// and a box still open when the windows go releases its caller too.
TEST(MessageBoxes, EachBoxReleasesItsOwnCallerAndShutdownReleasesTheRest) {
  QtWindowThread ui;
  std::atomic<int> released{0};
  std::vector<std::thread> callers;
  for (const char16_t* caption : {u"first", u"second", u"third"})
    callers.emplace_back([&ui, &released, caption] {
      ui.MessageBox(u"text", caption, MsgIcon::Warning);
      ++released;
    });
  ASSERT_TRUE(PumpUntil([&] { return ui.OpenBoxes().size() == 3; }));
  const auto box = [&](const QString& title) {
    for (QMessageBox* b : ui.OpenBoxes())
      if (b->windowTitle() == title) return b;
    return static_cast<QMessageBox*>(nullptr);
  };
  box("first")->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(PumpUntil([&] { return released == 1; }));
  box("second")->reject();  // Escape or the window's close button
  ASSERT_TRUE(PumpUntil([&] { return released == 2; }));
  EXPECT_EQ(ui.OpenBoxes().size(), 1u);
  ui.Shutdown();
  ASSERT_TRUE(PumpUntil([&] { return released == 3; }));
  EXPECT_TRUE(ui.OpenBoxes().empty());
  for (std::thread& t : callers) t.join();
  // After the shutdown a box is not shown at all.
  std::thread late([&] { ui.MessageBox(u"late", u"late", MsgIcon::None); });
  late.join();
  EXPECT_TRUE(ui.OpenBoxes().empty());
}

fixture::Entry File(const std::string& path, std::string content, double timestamp) {
  fixture::Entry e;
  e.path = path;
  e.content = std::move(content);
  e.timestamp = timestamp;
  return e;
}

std::vector<fixture::Entry> Client() {
  return {File("readme.txt", "hello\n", 3.0), File("data\\maps\\north.map", fixture::Content(40000, 1), 5.0),
          File("data\\sky.bin", fixture::Content(300000, 3), 2.0)};
}

TEST(Commands, FullCheckDisablesBothAndVerifiesEveryFileByContent) {
  fixture::TempDir root;
  const auto client = Client();
  fixture::Publish(root.path(), client);
  fs::copy_file(fs::path(SOURCE_DIR) / "server/download.php", root / "download.php");
  testsrv::PhpServer php(root.path());

  Forms f(php.Url());
  f.Create();
  ASSERT_TRUE(f.WaitForButtons());
  EXPECT_EQ(f.Status(), u"Download complete, You may start the game");
  EXPECT_TRUE(f.boxes.empty());
  php.TakeRequests();

  // Same size, same timestamp, other content: only a check by content sees it.
  fixture::WriteFile(f.Folder() / "data/maps/north.map", fixture::Content(40000, 99));
  emit f.fg->FullCheckBtn->clicked();
  EXPECT_FALSE(f.fg->StartBtn->Enabled());
  EXPECT_FALSE(f.fg->FullCheckBtn->Enabled());
  ASSERT_TRUE(f.WaitForButtons());
  EXPECT_EQ(fixture::ReadFile(f.Folder() / "data/maps/north.map"), client[1].content);
  EXPECT_EQ(f.Status(), u"Download complete, You may start the game");
  EXPECT_EQ(php.TakeRequests(), (std::vector<std::string>{"GET /files.xml", "POST /download.php"}));
  EXPECT_TRUE(f.fg->FullCheckBtn->Enabled());
}

TEST(Commands, StartRunsTheGamePathWithSpacesAndClosesOrSaysWhyNot) {
  Forms f(DeadUrl());
  const fs::path marker = f.Folder() / "started";
  fixture::WriteFile(f.Folder() / "my game/bin dir/run game.sh",
                     "#!/bin/sh\necho \"$# $PWD\" > '" + marker.string() + "'\n");
  fs::permissions(f.Folder() / "my game/bin dir/run game.sh", fs::perms::owner_all);
  // A decoy where a split path would lead.
  fixture::WriteFile(f.Folder() / "my", "#!/bin/sh\ntouch '" + marker.string() + ".wrong'\n");
  fs::permissions(f.Folder() / "my", fs::perms::owner_all);
  f.ctx.gameExe = u"my game\\bin dir\\run game.sh";
  f.Create();
  f.bg->show();
  ASSERT_TRUE(f.WaitForButtons());
  f.fg->StartBtnClick();
  EXPECT_FALSE(f.bg->isVisible());  // the launcher closes
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  EXPECT_EQ(fixture::ReadFile(marker), "0 " + f.Folder().string() + "\n");  // no arguments, our folder
  EXPECT_FALSE(fs::exists(marker.string() + ".wrong"));

  // A game that is not there is said so, and the launcher stays open.
  f.bg->show();
  launcherSettings.gameExe = u"no such game";
  f.fg->StartBtnClick();
  EXPECT_TRUE(f.bg->isVisible());
  ASSERT_EQ(f.boxes.size(), 2u);  // the first run's "Unable to download...", then this
  EXPECT_TRUE(f.boxes[1].text.starts_with(u"The game could not be started: "));
}

}  // namespace

#include "FormTest.moc"
