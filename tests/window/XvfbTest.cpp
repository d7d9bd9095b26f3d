// The packed demo launcher on a real (virtual) X display, driven with the
// mouse: dragging, clicking, the see-through skin, Start, Close, and what
// the screen shows.
#include <QImage>

#include <gtest/gtest.h>

#include "../integration/ClientFixture.h"
#include "../integration/RunProgram.h"
#include "../integration/TestServers.h"
#include "XvfbFixture.h"
#include "window/Shape.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both launcher windows carry this title, which is why Launch waits for two matches.
const std::string kTitle = "Korvale Vestra";

// The demo launcher as packsmith makes it, once per test program.
const fs::path& PackedLauncher() {
  // Static, so the packed file stays on disk until the program ends. It is declared before the
  // path whose initialiser uses it.
  static fixture::TempDir dir;
  static const fs::path out = [] {
    const fs::path launcher = dir / "launcher";
    const ProgramResult r = RunProgram({std::string(BIN_DIR) + "/packsmith", "make", std::string(BIN_DIR) + "/launcher",
                                        launcher.string(), "--base-url", "http://127.0.0.1:9/", "--game-exe",
                                        "game.exe", "--no-shortcut", "1", "--deployment",
                                        std::string(SOURCE_DIR) + "/deploy/demo"},
                                       dir.path());
    // Throwing leaves the static path uninitialised, so each test that needs the launcher fails
    // with packsmith's own output instead of a missing file.
    if (r.exitCode != 0) throw std::runtime_error("packsmith: " + r.out + r.err);
    return launcher;
  }();
  return out;
}

fixture::Entry File(const std::string& path, std::string content, double timestamp) {
  fixture::Entry e;
  e.path = path;
  e.content = std::move(content);
  e.timestamp = timestamp;
  return e;
}

// A small client on php -S with the real download.php, once per program.
struct PublishedClient {
  // The files are published and download.php is copied before PHP starts, so the first request
  // already finds a complete client.
  PublishedClient() {
    fixture::Publish(root.path(), {File("readme.txt", "hello\n", 3.0),
                                   File("data\\maps\\north.map", fixture::Content(60000, 1), 5.0)});
    fs::copy_file(fs::path(SOURCE_DIR) / "server/download.php", root / "download.php");
    php = std::make_unique<testsrv::PhpServer>(root.path());
  }
  // Declared before the server, so the folder is removed only after the server that serves from it
  // is destroyed.
  fixture::TempDir root;
  std::unique_ptr<testsrv::PhpServer> php;
};

// The server starts on the first call and is then shared by later tests in the same program.
testsrv::PhpServer& Server() {
  static PublishedClient client;
  return *client.php;
}

// ARGB32 keeps colour and alpha separate, so qAlpha reads the skin's alpha directly and
// PremultiplyMulDiv gets unmultiplied pixels.
QImage Skin() { return QImage(QString(SOURCE_DIR) + "/deploy/demo/skin/-1.png").convertToFormat(QImage::Format_ARGB32); }

// The window's controls as designed (in window coordinates).
const QRect kLabel(94, 515, 542, 17), kClose(778, 150, 9, 9), kStart(346, 549, 158, 36), kPanel1(772, 8, 752, 21);

// The launcher started on its own display, with or without a window manager.
class LauncherOnX {
 protected:
  explicit LauncherOnX(bool wm) : display(wm) {}

  // Copies the packed launcher into the test's own folder, starts it there and returns once both
  // windows are visible. The copy throws if the file already exists, so a test can call this once.
  // It returns void because the ASSERT macros require that.
  void Launch(const std::string& baseUrl, const std::string& gameExe = "game.exe") {
    fs::copy_file(PackedLauncher(), game / "launcher");
    statusLog = game / "status.log";
    launcher = std::make_unique<xvfb::Process>(
        std::vector<std::string>{(game / "launcher").string(), "--base-url", baseUrl, "--game-exe", gameExe},
        std::vector<std::string>{"DISPLAY=" + display.Name(), "LAUNCHER_STATUS_LOG=" + statusLog.string(),
                                 "HOME=" + game.path().string(), "STANDIN_GAME_MARKER=" + (game / "marker").string()},
        game.path(), (game / "output.log").string());
    ASSERT_TRUE(xvfb::WaitFor([&] { return display.Windows(kTitle).size() == 2; })) << Output();
    windows = display.Windows(kTitle);
  }
  // Waits for a status line; true when it was shown.
  bool WaitForStatus(const std::string& line) {
    // The added newline makes the text match up to the end of a line. The whole log is searched,
    // so a status that was already replaced by a later one still counts.
    return xvfb::WaitFor([&] { return fixture::ReadFile(statusLog).find(line + "\n") != std::string::npos; });
  }
  std::string Output() const { return fixture::ReadFile(game / "output.log"); }
  // Both windows' corner; they must agree.
  std::pair<int, int> Corner() {
    // The two ids come from the search in Launch and their order doesn't matter, as both windows
    // must report the same corner.
    const auto a = display.Position(windows[0]), b = display.Position(windows[1]);
    EXPECT_EQ(a, b) << "the two windows came apart";
    return a;
  }
  QPoint Screen(QPoint inWindow) {
    // The corner is read afresh for every click or drag, so window coordinates stay usable after
    // the windows have moved.
    const auto [x, y] = Corner();
    return inWindow + QPoint(x, y);
  }
  void Drag(QPoint inWindow, int dx, int dy) {
    const QPoint p = Screen(inWindow);
    display.Drag(p.x(), p.y(), dx, dy);
  }
  void Click(QPoint inWindow) {
    const QPoint p = Screen(inWindow);
    display.Click(p.x(), p.y());
  }

  // Members are destroyed in reverse order: the launcher is stopped first, then its folder is
  // removed, and the display goes last.
  xvfb::Display display;
  fixture::TempDir game;
  fs::path statusLog;
  std::unique_ptr<xvfb::Process> launcher;
  std::vector<std::string> windows;
};

// A point of the skin that only the background window covers.
QPoint SkinOnly() {
  // Walks down column 40 from row 300 to the first fully opaque pixel, so a click there can't fall
  // through the skin. If the column has none, the fixed point is used.
  const QImage skin = Skin();
  for (int y = 300; y < skin.height(); ++y)
    if (qAlpha(skin.pixel(40, y)) == 255) return QPoint(40, y);
  return QPoint(424, 60);
}

// The parameter says whether a window manager runs, since moving windows may work differently with
// and without one.
class Dragging : public ::testing::TestWithParam<bool>, public LauncherOnX {
 protected:
  Dragging() : LauncherOnX(GetParam()) {}
};

TEST_P(Dragging, ALabelOrTheSkinMovesBothWindows) {
  Launch(Server().Url());
  ASSERT_TRUE(WaitForStatus("Download complete, You may start the game")) << Output();
  const auto [x0, y0] = Corner();

  // Starts at (104, 523), inside the label. The mouse moves in five steps of (12, 8), and the
  // windows must end up exactly (60, 40) further on.
  Drag(kLabel.topLeft() + QPoint(10, 8), 60, 40);
  ASSERT_TRUE(xvfb::WaitFor([&] { return Corner() == std::make_pair(x0 + 60, y0 + 40); }, 3s))
      << Corner().first << "," << Corner().second;

  Drag(SkinOnly(), -90, -20);
  // Both drags add up: 60 - 90 = -30 across and 40 - 20 = 20 down from the first corner.
  ASSERT_TRUE(xvfb::WaitFor([&] { return Corner() == std::make_pair(x0 - 30, y0 + 20); }, 3s))
      << Corner().first << "," << Corner().second;
}

// The names replace the numeric suffixes, so a failure shows at once whether openbox was running.
INSTANTIATE_TEST_SUITE_P(WindowManager, Dragging, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

class Bare : public ::testing::Test, public LauncherOnX {
 protected:
  Bare() : LauncherOnX(false) {}
};

TEST_F(Bare, AButtonClicksAndDoesNotDrag) {
  Launch(Server().Url());
  ASSERT_TRUE(WaitForStatus("Download complete, You may start the game")) << Output();
  const auto before = Corner();
  // Pressed on Close, dragged away and released outside: no move, no click.
  Drag(kClose.center(), 50, 30);
  // Drag returns 0.2 seconds after the button is released, which gives a wrong move time to show
  // up here.
  EXPECT_EQ(Corner(), before);
  EXPECT_TRUE(launcher->Running());
  Click(kClose.center());
  // Wait gives nothing on a timeout and 128 plus the signal number after a kill, so only a normal
  // exit with code zero passes.
  EXPECT_EQ(launcher->Wait(5s), std::optional<int>(0)) << Output();
}

TEST_F(Bare, ASeeThroughPixelReachesTheWindowBelow) {
  const std::string events = (game / "xev.log").string();
  // Started before the launcher, so that its screen-sized window lies underneath. Line buffering
  // through stdbuf puts each event in the log at once rather than when a block fills.
  xvfb::Process below({"stdbuf", "-oL", "xev", "-geometry", "1280x1024+0+0"}, display.Env(), game.path(), events);
  ASSERT_TRUE(xvfb::WaitFor([&] { return display.Windows("Event Tester").size() == 1; }));
  Launch(Server().Url());
  ASSERT_TRUE(WaitForStatus("Download complete, You may start the game")) << Output();
  // Counts presses in the log so far. Releases are logged under another name, so one click counts
  // once.
  const auto presses = [&] {
    const std::string log = fixture::ReadFile(events);
    size_t n = 0;
    for (size_t p = log.find("ButtonPress"); p != std::string::npos; p = log.find("ButtonPress", p + 1)) ++n;
    return n;
  };
  const QImage skin = Skin();
  ASSERT_GT(qAlpha(skin.pixel(SkinOnly())), 0);
  Click(SkinOnly());  // the skin takes the click
  // An event that should not come can't be waited for, so a stray press gets 300 ms to reach the
  // log.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses(), 0u);

  QPoint clear(2, 2);
  // Checks the precondition of the next click: with an opaque corner, the click would rightly stay
  // with the launcher.
  ASSERT_EQ(qAlpha(skin.pixel(clear)), 0) << "the demo skin has clear corners";
  Click(clear);
  EXPECT_TRUE(xvfb::WaitFor([&] { return presses() == 1; }, 3s)) << fixture::ReadFile(events);
}

TEST_F(Bare, StartRunsTheStandInGameFromAFolderWithSpaces) {
  fs::create_directories(game / "stand in game");
  fs::copy_file(fs::path(SOURCE_DIR) / "demo/standin-game", game / "stand in game/standin-game");
  // The game is named with a backslash and spaces, so the launcher has to turn it into a local
  // path and keep it in one piece.
  Launch(Server().Url(), "stand in game\\standin-game");
  ASSERT_TRUE(WaitForStatus("Download complete, You may start the game")) << Output();
  std::this_thread::sleep_for(200ms);  // Start lights up with the closing steps
  Click(kStart.center());
  ASSERT_EQ(launcher->Wait(10s), std::optional<int>(0)) << Output();
  // The game is a separate process and may write its marker after the launcher has exited, hence a
  // wait of its own.
  ASSERT_TRUE(xvfb::WaitFor([&] { return fs::exists(game / "marker"); }, 5s)) << Output();
  // Zero arguments proves the path was not split at its spaces. The working directory must be the
  // launcher's folder, not the game's subfolder.
  EXPECT_EQ(fixture::ReadFile(game / "marker"), "started with 0 arguments in " + game.path().string() + "\n");
  EXPECT_TRUE(xvfb::WaitFor([&] { return Output().find("Stand-in game started") != std::string::npos; }, 5s))
      << Output();
}

TEST_F(Bare, CloseDuringADownloadEndsAtOnceWithZero) {
  std::atomic<bool> release{false};
  const std::string big = fixture::Bz2(fixture::Content(200000, 5));
  // The hash is taken from the unpacked content, while the server would send the bzip2 data.
  const std::string manifest = "<?xml version=\"1.0\"?>\n<files>\n  <file path=\"big.bin\" hash=\"" +
                               fixture::Md5Hex(fixture::Content(200000, 5)) +
                               "\" size=\"20000000\" timestamp=\"3ff0000000000000\"/>\n</files>\n";
  // Both flags are atomic because the server's handler may run on another thread. They are
  // declared before the server, so they outlive the handler that refers to them.
  std::atomic<bool> asked{false};
  testsrv::LoopbackServer slow([&](const testsrv::Request& r) {
    if (r.path == "/files.xml") return testsrv::LoopbackServer::Response(200, manifest);
    // Set before the handler blocks, so once the test sees it the launcher is waiting for a file
    // that has not come.
    asked = true;
    // The file comes only when the test is over.
    xvfb::WaitFor([&] { return release.load(); }, 30s);
    return testsrv::LoopbackServer::Response(200, big);
  });
  Launch(slow.Url());
  ASSERT_TRUE(xvfb::WaitFor([&] { return asked.load(); })) << Output();
  const auto start = std::chrono::steady_clock::now();
  Click(kClose.center());
  const auto code = launcher->Wait(5s);
  // Released before the checks, so the handler can return and the server can shut down whatever
  // the result.
  release = true;
  EXPECT_EQ(code, std::optional<int>(0)) << Output();
  // The measured time includes the mouse steps of the click. The limit is tighter than the 5
  // seconds allowed above, so a slow exit fails even with code zero.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(fs::exists(game / "data.dat"));
}

TEST_F(Bare, AnOpenMessageBoxLeavesTheWindowDraggableAndClosable) {
  // Nothing is expected to listen on the free port, so fetching the update list fails and the
  // message box opens.
  Launch("http://127.0.0.1:" + std::to_string(testsrv::FreePort()) + "/");
  // The worker's box for the update list it could not fetch stays open.
  ASSERT_TRUE(xvfb::WaitFor([&] { return display.Windows("Unable to download...").size() == 1; })) << Output();
  const auto [x0, y0] = Corner();
  Drag(kLabel.topLeft() + QPoint(10, 8), 40, 30);
  ASSERT_TRUE(xvfb::WaitFor([&] { return Corner() == std::make_pair(x0 + 40, y0 + 30); }, 3s))
      << Corner().first << "," << Corner().second;
  // The box must still be there, otherwise the drag would not have been tested with a box open.
  EXPECT_EQ(display.Windows("Unable to download...").size(), 1u);
  Click(kClose.center());
  EXPECT_EQ(launcher->Wait(5s), std::optional<int>(0)) << Output();
}

TEST_F(Bare, TheScreenShowsTheComposedSkin) {
  Launch(Server().Url());
  ASSERT_TRUE(WaitForStatus("Download complete, You may start the game")) << Output();
  const fs::path shot = game / "screen.png";
  // Grabs the whole root window, so launcher pixels are found in the image by adding the window
  // corner.
  display.Run({"import", "-window", "root", shot.string()});
  const QImage screen = QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(screen.isNull());
  const auto [x0, y0] = Corner();

  // Without a compositor the screen holds the windows' own pixels: the
  // background window's premultiplied skin, i.e. the skin over black.
  // Outside the foreground window's controls that is all there is.
  const QImage expected = PremultiplyMulDiv(Skin());
  // The union of the areas the foreground window may paint over; they are left out of the
  // comparison with the bare skin.
  const QRegion controls = QRegion(kPanel1) + QRect(94, 451, 661, 67) + QRect(346, 549, 158, 36) +
                           QRect(634, 518, 121, 16) + QRect(365, 416, 117, 16) + QRect(760, 149, 27, 11) +
                           QRect(601, 455, 155, 45) + kLabel;
  long checked = 0, off = 0;
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x) {
      if (controls.contains(QPoint(x, y))) continue;
      const QRgb want = expected.pixel(x, y), got = screen.pixel(x0 + x, y0 + y);
      ++checked;
      // Each channel may differ by 2, which leaves room for rounding when the skin is blended.
      if (std::abs(qRed(want) - qRed(got)) > 2 || std::abs(qGreen(want) - qGreen(got)) > 2 ||
          std::abs(qBlue(want) - qBlue(got)) > 2)
      {
        ++off;
        // Set WINDOW_TEST_DIFF to have every differing pixel printed with its window coordinates
        // and both colours.
        if (std::getenv("WINDOW_TEST_DIFF")) std::printf("off %d,%d want %06x got %06x\n", x, y, want & 0xFFFFFF, got & 0xFFFFFF);
      }
    }
  // Fewer than one pixel in a thousand may differ: with 500000 checked, at most 499. Below 1000
  // checked pixels the limit is zero and the test fails, so an empty comparison can't pass.
  EXPECT_LT(off, checked / 1000) << off << " of " << checked << " pixels differ";

  // The foreground window shows the skin behind its labels too: past the
  // end of the status text the skin shows.
  const QPoint pastText(620, 528);
  // The point (620, 528) lies inside the label, which the loop skipped. Here the colours must
  // match exactly; the mask drops the alpha byte.
  EXPECT_EQ(screen.pixel(x0 + pastText.x(), y0 + pastText.y()) & 0xFFFFFF, expected.pixel(pastText) & 0xFFFFFF);
  // And Start lit up after the update: its face differs from the skin there.
  EXPECT_NE(screen.pixel(x0 + kStart.center().x(), y0 + kStart.center().y()) & 0xFFFFFF,
            expected.pixel(kStart.center()) & 0xFFFFFF);
}

}  // namespace
