#pragma once
// The image button's states without a toolkit: which state's face is on
// show after each mouse event, when a release is a click, and the frame
// ticks of the animation. TImgBtn (Qt) and the Win32 window's buttons feed
// it their events and show the faces it names.
#include <cstdint>
#include <optional>

namespace skin {

// Which state's face is on show (the numbering of the state pictures).
enum class ButtonState { Disabled = 0, Down = 1, Over = 2, Up = 3 };

class ButtonStates {
 public:
  ButtonState State() const { return state_; }
  bool Enabled() const { return enabled_; }
  bool Pressed() const { return pressed_; }
  bool FramesReady() const { return framesReady_; }
  uint32_t FrameIndex() const { return frameIndex_; }
  uint32_t FramesCount() const { return framesCount_; }

  // Each event gives the state whose face goes on show now; nothing: the
  // face stays as it is.
  std::optional<ButtonState> Enter();
  std::optional<ButtonState> Leave();
  // A left-button press. The second press of a double click presses the
  // button like any other but arms no click: a double click is one click.
  std::optional<ButtonState> Press(bool armClick);
  struct Release {
    std::optional<ButtonState> face;
    bool click = false;  // run the command, after the face is shown
  };
  // A button's release; inside: the pointer is over the button.
  Release ReleaseButton(bool left, bool inside);

  // The state picture itself goes on show: Up when enabled, else Disabled.
  ButtonState SetEnabled(bool enabled);
  // 0 keeps the frames (and counts 1); another count makes the next tick
  // rebuild them. Both restart the animation at frame 0.
  void SetFramesCount(uint32_t count);

  // A timer tick: true when the frame lists must be rebuilt before the face
  // of State() at FrameIndex() goes on show; then Advance().
  bool TakeRebuild();
  void Advance() { frameIndex_ = (frameIndex_ + 1) % framesCount_; }

 private:
  ButtonState state_ = ButtonState::Up;
  bool enabled_ = true;
  bool pressed_ = false;
  bool clickArmed_ = false;
  bool framesReady_ = false;
  uint32_t framesCount_ = 1;
  uint32_t frameIndex_ = 0;
};

}  // namespace skin
