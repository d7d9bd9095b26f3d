#pragma once
// The image button's states without a toolkit: which state's face is on
// show after each mouse event, when a release is a click, and the frame
// ticks of the animation. TImgBtn (Qt) and the Win32 window's buttons feed
// it their events and show the faces it names.
#include <cstddef>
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

  // Which face a tick (or a mouse event) puts on show for a state whose
  // frame list holds framesOfState frames: the frame at FrameIndex(), or
  // the state picture itself (nullopt) when the list is shorter.
  std::optional<uint32_t> FaceFrame(size_t framesOfState) const;
  // Records that the face (state, frame) went on show; false when that very
  // face was on show already, so nothing on screen changes and no repaint
  // is due. A button that does not animate thus repaints only when its
  // state or pictures change, however often its timer ticks.
  bool Showing(ButtonState state, std::optional<uint32_t> frame);
  // Something else went on show (a new state picture, a picture given
  // directly): the next face counts as a change.
  void ForgetFace() { shownKnown_ = false; }

  // Whether the timer has anything to do after this tick: frames to build,
  // a face on show that is not the state's current one, or a state whose
  // face animates. When it has not, the toolkit stops the timer (Pause) and
  // the button costs nothing while it waits; the next event that can
  // change the face calls Resume first.
  bool NeedsTicks(size_t framesOfState) const;
  // The timer stopped at nowMs (milliseconds of a steady clock).
  void Pause(uint64_t nowMs) {
    paused_ = true;
    pausedAt_ = nowMs;
  }
  // Catches FrameIndex up with the ticks of interval ms that a running
  // timer would have made since Pause, so an animation resumes where it
  // would have been; true when the timer was paused and must start again.
  bool Resume(uint64_t nowMs, uint32_t interval);

 private:
  ButtonState state_ = ButtonState::Up;
  bool enabled_ = true;
  bool pressed_ = false;
  bool clickArmed_ = false;
  bool framesReady_ = false;
  uint32_t framesCount_ = 1;
  uint32_t frameIndex_ = 0;
  bool shownKnown_ = false;
  bool paused_ = false;
  uint64_t pausedAt_ = 0;
  ButtonState shownState_ = ButtonState::Up;
  std::optional<uint32_t> shownFrame_;
};

}  // namespace skin
