// TImgBtn on real pixels: frame strips, the pictures it refuses, the state
// machine driven by real mouse events, and its timer.
#include "controls/ImgBtn.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestImages.h"
#include "platform/Error.h"

namespace {

// Width and height differ so that code which swaps them fails. A strip stacks its blocks
// downwards, so four frames make a picture of 7 x 20.
constexpr int kW = 7;
constexpr int kH = 5;

struct Message {
  QString text, caption;
};

// A button of kW x kH that records its messages instead of showing them.
class ButtonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size message quotes this name, and MismatchMessageComesOncePerProcessing expects it
    // literally.
    button.setObjectName("StartBtn");
    button.resize(kW, kH);
    button.SetInterval(0);  // ticks are driven by hand
    button.MessageBoxHook = [this](const QString& text, const QString& caption) {
      messages.push_back({text, caption});
    };
  }

  TImgBtn button;
  std::vector<Message> messages;
};

// Frame k, computed on its own from the blocks: colour of blocks 0..k XORed,
// alpha of block 0.
QImage ExpectedFrame(const QImage& strip, int k) {
  // Each block after the first holds only the colour difference from the frame before, so frame 2
  // is block 0 ^ block 1 ^ block 2. Summing from block 0 for each k keeps this reference
  // independent of any running frame in the button.
  QImage frame(kW, kH, QImage::Format_ARGB32);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      QRgb colour = 0;
      // Alpha is masked off before the XOR, so the alpha of later blocks cannot leak into the
      // result; the next line takes it from block 0 alone.
      for (int block = 0; block <= k; ++block) colour ^= strip.pixel(x, block * kH + y) & 0x00ffffffu;
      frame.setPixel(x, y, colour | (strip.pixel(x, y) & 0xff000000u));
    }
  }
  return frame;
}

// Compares colours as pixel() returns them, so the two images need not share a storage format.
bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

TEST_F(ButtonFixture, StripFramesAreCumulativeXorWithFirstBlocksAlpha) {
  constexpr int kFrames = 6;
  for (bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "RGB strip" : "RGBA strip");
    // Blocks 1.. carry random alpha too, which must not reach any frame.
    const QImage strip = Noise(kW, kH * kFrames, opaque ? 7 : 8, opaque);
    // The count has to be in place first: the PNG setter cuts the strip at once, as no tick runs
    // before the frames are checked. In the second round the same button must replace the six
    // frames of the first.
    button.SetFramesCount(kFrames);
    button.SetUpPictPng(PngBytes(strip));
    const auto& frames = button.Frames(TImgBtn::Up);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(SamePixels(frames[k], ExpectedFrame(strip, k))) << "frame " << k;
  }
  EXPECT_TRUE(messages.empty());
}

// A tick shows the frame at the shared index and then moves the index on. Here the ticks show Up 0
// and Up 1, leaving the index at 2, where the hover picks up; later ticks show Over 2, 3 and 0,
// and the last one Up 1.
TEST_F(ButtonFixture, TicksCycleFramesWithOneIndexSharedByAllStates) {
  constexpr int kFrames = 4;
  button.SetFramesCount(kFrames);
  const QImage up = Noise(kW, kH * kFrames, 1);
  const QImage over = Noise(kW, kH * kFrames, 2);
  button.SetUpPictPng(PngBytes(up));
  button.SetOverPictPng(PngBytes(over));

  button.OnTimer();  // first tick rebuilds the lists and shows Up frame 0
  EXPECT_TRUE(button.FramesReady());
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(up, 0)));
  EXPECT_TRUE(button.PictureIsPng());
  button.OnTimer();
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(up, 1)));

  // Hovering in the middle of the animation goes on from the current index.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(over, 2)));
  // Hovering showed frame 2 without moving the index, so this tick shows the same frame again.
  button.OnTimer();
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(over, 2)));
  button.OnTimer();
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(over, 3)));
  button.OnTimer();
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(over, 0))) << "wraps after the last frame";

  // SetEnabled shows the picture itself (the whole strip) until the next tick.
  button.SetAutoSize(true);
  // No leave event was sent, yet SetEnabled ends the hover: the face is the Up strip and the next
  // tick stays with Up. With AutoSize the button grows to 7 x 20 here and goes back to 7 x 5 when
  // the tick shows a single frame.
  button.SetEnabled(true);
  EXPECT_EQ(button.Picture().size(), QSize(kW, kH * kFrames));
  EXPECT_EQ(button.size(), QSize(kW, kH * kFrames));
  button.OnTimer();
  EXPECT_TRUE(SamePixels(button.Picture(), ExpectedFrame(up, 1)));
  EXPECT_EQ(button.size(), QSize(kW, kH));
}

TEST_F(ButtonFixture, FramesCountZeroStoresOne) {
  button.SetFramesCount(3);
  button.SetUpPictPng(PngBytes(Noise(kW, kH * 3, 3)));
  button.OnTimer();
  ASSERT_EQ(button.FrameIndex(), 1u);
  // A count of 0 is stored as 1 and the index goes back from 1 to 0. The list size is checked
  // before the next tick, because a tick after SetFramesCount processes the pictures again.
  button.SetFramesCount(0);
  EXPECT_EQ(button.FramesCount(), 1u);
  EXPECT_EQ(button.FrameIndex(), 0u);
  EXPECT_EQ(button.Frames(TImgBtn::Up).size(), 3u) << "the lists stay as they are";
  // With a count of one, each step of the index wraps straight back to 0.
  for (int i = 0; i < 3; ++i) {
    button.OnTimer();
    EXPECT_EQ(button.FrameIndex(), 0u);
  }
}

// What a state picture that is not a usable strip gives: frames, and whether
// the size message comes.
struct PictureCase {
  const char* name;
  uint32_t framesCount;
  QByteArray png;   // used when not empty
  QImage image;     // otherwise given as a plain graphic
  bool message;
};

// The message is kept for PNGs that look like failed strips: with four frames the wanted size is 7
// x 20, so 7 x 19 and 8 x 20 are reported, and so are strips of the right size in an unsuitable
// pixel format. A PNG of exactly the button's size, a plain image and undecodable bytes give no
// frames silently.
TEST_F(ButtonFixture, PicturesThatGiveNoFrames) {
  const QImage strip = Noise(kW, kH * 4, 4);
  const std::vector<PictureCase> cases = {
      {"button-sized PNG, one frame", 1, PngBytes(Noise(kW, kH, 5)), {}, false},
      {"button-sized PNG, four frames", 4, PngBytes(Noise(kW, kH, 5)), {}, false},
      {"strip given as a plain image", 4, {}, strip, false},
      {"bytes that are no PNG", 4, QByteArray("not a png at all"), {}, false},
      {"strip one row short", 4, PngBytes(Noise(kW, kH * 4 - 1, 6)), {}, true},
      {"strip one column wide", 4, PngBytes(Noise(kW + 1, kH * 4, 6)), {}, true},
      {"palette strip", 4, PngBytes(strip.convertToFormat(QImage::Format_Indexed8)), {}, true},
      {"grey strip", 4, PngBytes(strip.convertToFormat(QImage::Format_Grayscale8)), {}, true},
      {"16-bit strip", 4, PngBytes(strip.convertToFormat(QImage::Format_RGBA64)), {}, true},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's button and message list, so earlier messages must go before
    // counting.
    messages.clear();
    button.SetFramesCount(c.framesCount);
    if (!c.png.isEmpty()) {
      button.SetDownPictPng(c.png);
    } else {
      button.SetDownPict(c.image);
    }
    EXPECT_TRUE(button.Frames(TImgBtn::Down).empty());
    EXPECT_EQ(messages.size(), c.message ? 1u : 0u);
    // Pressing shows the picture itself.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    EXPECT_EQ(button.Picture().size(), button.DownPict().size());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // The release ends the press, so that the next case starts from an unpressed button.
    QApplication::sendEvent(&button, &release);
  }
}

// The wanted strip is 158 wide and 36 * 48 = 1728 high. The caption gives the picture's size first
// and the wanted size second.
TEST_F(ButtonFixture, MismatchMessageComesOncePerProcessing) {
  button.resize(158, 36);
  button.SetFramesCount(48);
  button.SetUpPictPng(PngBytes(Noise(160, 1700, 9)));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QString::fromUtf8("Wymiarowości się nie zgadzają w \"StartBtn\"."));
  EXPECT_EQ(messages[0].caption, "160x1700; 158x1728");

  // The other three pictures are empty and add no message, so the count rises by one only.
  button.OnTimer();  // the first tick processes all four pictures again
  EXPECT_EQ(messages.size(), 2u);
  button.OnTimer();
  EXPECT_EQ(messages.size(), 2u);
  // Setting the count it already has is enough to bring on another round of processing, and with
  // it a third message.
  button.SetFramesCount(48);  // the next tick rebuilds everything
  button.OnTimer();
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_EQ(button.Picture().size(), QSize(160, 1700)) << "the face is the picture itself";
}

// What counts is whose picture is passed, not what it holds: foreign has the button's size and is
// refused, while the button's own DisPict is accepted although it is still empty.
TEST_F(ButtonFixture, ChangeFromAForeignPictureIsRefused) {
  const QImage foreign = Noise(kW, kH, 1);
  try {
    button.OnChange(&foreign);
    FAIL() << "no error";
  } catch (const LauncherError& error) {
    EXPECT_STREQ(error.what(), "Invalid picture!");
  }
  EXPECT_NO_THROW(button.OnChange(&button.DisPict()));
}

// ---- state machine, driven by real events ----

enum class Ev { Enter, Leave, LeftDown, LeftDouble, LeftUpInside, LeftUpOutside, RightDown, RightUp };

// sendEvent delivers before it returns, so a caller can check the button's state right after Send.
// The point (2, 2) lies on the 7 x 5 button and (27, 25) lies off it.
void Send(TImgBtn& button, Ev ev) {
  const QPointF inside(2, 2), outside(kW + 20, kH + 20);
  switch (ev) {
    case Ev::Enter: {
      QEnterEvent e(inside, inside, inside);
      QApplication::sendEvent(&button, &e);
      return;
    }
    case Ev::Leave: {
      QEvent e(QEvent::Leave);
      QApplication::sendEvent(&button, &e);
      return;
    }
    case Ev::LeftDown:
    case Ev::LeftDouble:
    case Ev::RightDown: {
      const Qt::MouseButton b = ev == Ev::RightDown ? Qt::RightButton : Qt::LeftButton;
      QMouseEvent e(ev == Ev::LeftDouble ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, inside, inside, b,
                    b, Qt::NoModifier);
      QApplication::sendEvent(&button, &e);
      return;
    }
    case Ev::LeftUpInside:
    case Ev::LeftUpOutside:
    case Ev::RightUp: {
      const Qt::MouseButton b = ev == Ev::RightUp ? Qt::RightButton : Qt::LeftButton;
      const QPointF at = ev == Ev::LeftUpOutside ? outside : inside;
      QMouseEvent e(QEvent::MouseButtonRelease, at, at, b, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(&button, &e);
      return;
    }
  }
}

// state does double duty: it is the expected ButtonState and the index of the expected colour in
// the test's table.
struct StateCase {
  const char* name;
  bool enabled;
  std::vector<Ev> events;
  TImgBtn::TButtonState state;  // also the face on show
  bool pressed;
  int clicks;
};

// State and Pressed are checked apart because they can disagree: a right release during a left
// press clears Pressed but leaves the face at Down. A click needs a left release inside after an
// ordinary press, so the release that follows a double click adds none, and clicks stays at 1.
TEST_F(ButtonFixture, StateMachine) {
  using S = TImgBtn;
  const std::vector<StateCase> cases = {
      {"hover", true, {Ev::Enter}, S::Over, false, 0},
      {"hover and leave", true, {Ev::Enter, Ev::Leave}, S::Up, false, 0},
      {"press", true, {Ev::Enter, Ev::LeftDown}, S::Down, true, 0},
      {"click shows the normal face", true, {Ev::Enter, Ev::LeftDown, Ev::LeftUpInside}, S::Up, false, 1},
      {"drag out keeps Down", true, {Ev::Enter, Ev::LeftDown, Ev::Leave}, S::Down, true, 0},
      {"drag out and back", true, {Ev::LeftDown, Ev::Leave, Ev::Enter}, S::Down, true, 0},
      {"release outside", true, {Ev::Enter, Ev::LeftDown, Ev::Leave, Ev::LeftUpOutside}, S::Up, false, 0},
      {"right release clears Pressed", true, {Ev::LeftDown, Ev::RightDown, Ev::RightUp}, S::Down, false, 0},
      {"after right release hover works", true, {Ev::LeftDown, Ev::RightUp, Ev::Leave, Ev::Enter}, S::Over, false, 0},
      {"right click alone", true, {Ev::Enter, Ev::RightDown, Ev::RightUp}, S::Over, false, 0},
      {"release without press", true, {Ev::LeftUpInside}, S::Up, false, 0},
      {"double click presses but clicks once", true,
       {Ev::LeftDown, Ev::LeftUpInside, Ev::LeftDouble}, S::Down, true, 1},
      {"double click released", true,
       {Ev::LeftDown, Ev::LeftUpInside, Ev::LeftDouble, Ev::LeftUpInside}, S::Up, false, 1},
      {"disabled ignores the mouse", false,
       {Ev::Enter, Ev::LeftDown, Ev::Leave, Ev::Enter, Ev::LeftUpInside}, S::Disabled, false, 0},
  };
  // One distinct colour per state lets a single pixel tell which picture is on show. The table
  // relies on the four state values being 0 to 3.
  const QRgb colours[4] = {0xff000010, 0xff000020, 0xff000030, 0xff000040};  // by state value
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new button for each case keeps the state, the Pressed flag and the face of one row from
    // reaching the next.
    TImgBtn b;
    b.resize(kW, kH);
    b.SetInterval(0);
    b.SetDisPict(Solid(kW, kH, colours[S::Disabled]));
    b.SetDownPict(Solid(kW, kH, colours[S::Down]));
    b.SetOverPict(Solid(kW, kH, colours[S::Over]));
    b.SetUpPict(Solid(kW, kH, colours[S::Up]));
    // This follows the pictures because it puts the picture of the starting state on show at the
    // time of the call. In the disabled row no later event changes the face, so the pixel check
    // depends on it.
    b.SetEnabled(c.enabled);
    int clicks = 0;
    QObject::connect(&b, &TImgBtn::clicked, [&clicks] { ++clicks; });
    for (Ev ev : c.events) Send(b, ev);
    EXPECT_EQ(b.ButtonState(), c.state);
    EXPECT_EQ(b.Picture().pixel(0, 0), colours[c.state]);
    EXPECT_EQ(b.Pressed(), c.pressed);
    EXPECT_EQ(clicks, c.clicks);
  }
}

// The face of 9 x 9 differs from the starting 7 x 5, which proves that the size follows it. The
// null face after SetEnabled must leave that size alone instead of shrinking the button to
// nothing.
TEST_F(ButtonFixture, AutoSizeFollowsTheFaceButNotAnEmptyOne) {
  button.SetAutoSize(true);
  button.SetPicture(Solid(9, 9, 0xff112233));
  EXPECT_EQ(button.size(), QSize(9, 9));
  button.SetEnabled(true);  // UpPict is empty
  EXPECT_TRUE(button.Picture().isNull());
  EXPECT_EQ(button.size(), QSize(9, 9));
}

// This uses a button of its own, since the fixture sets the interval to 0 and would hide the
// timer's initial state.
TEST(ImgBtnTimer, RunsFromConstructionAndStopsAtIntervalZero) {
  TImgBtn button;
  EXPECT_TRUE(button.TimerActive());
  EXPECT_EQ(button.Interval(), 1000u);
  button.SetInterval(5);
  QElapsedTimer clock;
  clock.start();
  // The limit of five seconds makes a timer that never fires fail the check below instead of
  // hanging the test. No event loop runs here, so processEvents has to deliver the ticks.
  while (button.FrameIndex() == 0 && !button.FramesReady() && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_TRUE(button.FramesReady()) << "the timer ticked on the event loop";
  button.SetInterval(0);
  EXPECT_FALSE(button.TimerActive());
}

}  // namespace
