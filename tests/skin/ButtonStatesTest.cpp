// The image button's states as both windows' buttons follow them: the face
// after each mouse event, which releases are clicks (a double click is one),
// and the frame ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/ButtonStates.h"

namespace {

using skin::ButtonState;
using skin::ButtonStates;

// Runs a script of events ("enter", "leave", "press", "dblpress", "up in",
// "up out", "right up", "disable", "enable") and writes what each one showed:
// the state's initial, "-" for no change, and "!" for a click.
std::string Events(const std::vector<std::string>& events) {
  ButtonStates b;
  std::string out;
  const auto face = [&](std::optional<ButtonState> s) {
    out += s ? "DdOU"[static_cast<int>(*s)] : '-';
  };
  for (const std::string& e : events) {
    if (e == "enter") face(b.Enter());
    else if (e == "leave") face(b.Leave());
    else if (e == "press") face(b.Press(true));
    else if (e == "dblpress") face(b.Press(false));
    else if (e == "disable") face(b.SetEnabled(false));
    else if (e == "enable") face(b.SetEnabled(true));
    else {
      const ButtonStates::Release r = b.ReleaseButton(e != "right up", e == "up in" || e == "right up");
      face(r.face);
      if (r.click) out += '!';
    }
  }
  return out;
}

TEST(ButtonStates, FacesAndClicksOfMouseEvents) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    std::string shown;
  } cases[] = {
      {"hover and leave", {"enter", "leave"}, "OU"},
      {"a click", {"enter", "press", "up in", "leave"}, "OdU!U"},
      {"released outside: no click", {"press", "up out"}, "dU"},
      {"pressed, left and back: the press face stays until the release",
       {"enter", "press", "leave", "enter", "up in"}, "Od--U!"},
      {"a double click is one click", {"press", "up in", "dblpress", "up in"}, "dU!dU"},
      {"a release without a press", {"up in"}, "U"},
      {"the right button never clicks", {"enter", "right up"}, "O-"},
      {"a right release inside a left click changes nothing", {"press", "right up", "up in"}, "d-U!"},
      {"a disabled button ignores the mouse", {"disable", "enter", "press", "up in", "leave"}, "D----"},
  };
  for (const Case& c : cases) EXPECT_EQ(Events(c.events), c.shown) << c.what;
}

TEST(ButtonStates, FrameTicks) {
  ButtonStates b;
  EXPECT_TRUE(b.TakeRebuild());  // the first tick builds the frames
  EXPECT_FALSE(b.TakeRebuild());

  b.SetFramesCount(3);
  EXPECT_TRUE(b.TakeRebuild());
  std::vector<uint32_t> shown;
  for (int i = 0; i < 5; ++i) {
    shown.push_back(b.FrameIndex());
    b.Advance();
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{0, 1, 2, 0, 1}));

  // 0 keeps the frames and counts one; both restart at frame 0.
  b.SetFramesCount(0);
  EXPECT_EQ(b.FramesCount(), 1u);
  EXPECT_EQ(b.FrameIndex(), 0u);
  EXPECT_FALSE(b.TakeRebuild());
  b.Advance();
  EXPECT_EQ(b.FrameIndex(), 0u);
}

// What a tick would change on screen decides the repaints and whether the
// timer runs at all: a still button repaints only on a change of state or
// picture and lets its timer rest; an animated face keeps it going.
TEST(ButtonStates, RepaintsAndTicksOnlyWhenTheFaceChanges) {
  ButtonStates b;
  b.SetFramesCount(3);
  ASSERT_TRUE(b.TakeRebuild());
  // Up has no frames (a still picture), Over has three.
  constexpr size_t kUp = 0, kOver = 3;
  EXPECT_TRUE(b.Showing(ButtonState::Up, b.FaceFrame(kUp))) << "the first face is news";
  b.Advance();
  EXPECT_FALSE(b.NeedsTicks(kUp));
  EXPECT_FALSE(b.Showing(ButtonState::Up, b.FaceFrame(kUp))) << "a tick of a still face repaints nothing";

  b.Pause(1000);
  // 100 ms later at 30 ms a tick: three ticks missed, the index goes on
  // from 1 as if the timer had run (1 + 3 = 4, mod 3 = 1).
  EXPECT_TRUE(b.Resume(1100, 30));
  EXPECT_EQ(b.FrameIndex(), 1u);
  EXPECT_FALSE(b.Resume(1200, 30)) << "resumed once";
  ASSERT_EQ(b.Enter(), ButtonState::Over);
  EXPECT_TRUE(b.Showing(ButtonState::Over, b.FaceFrame(kOver)));
  EXPECT_TRUE(b.NeedsTicks(kOver)) << "an animated face needs every tick";
  b.Advance();
  EXPECT_TRUE(b.Showing(ButtonState::Over, b.FaceFrame(kOver))) << "the next frame is a change";

  // SetEnabled shows the picture itself: the next tick must replace it
  // with the frame, so the timer keeps going until it has.
  b.Leave();
  b.Showing(ButtonState::Up, b.FaceFrame(kUp));
  b.SetEnabled(true);
  b.Showing(ButtonState::Up, std::nullopt);
  EXPECT_FALSE(b.NeedsTicks(kUp));
  b.ForgetFace();  // a new picture for the state on show
  EXPECT_TRUE(b.NeedsTicks(kUp));
  EXPECT_TRUE(b.Showing(ButtonState::Up, b.FaceFrame(kUp)));
  b.SetFramesCount(3);
  EXPECT_TRUE(b.NeedsTicks(kUp)) << "frames to rebuild";
}

}  // namespace
