/*
 * Keeps a button's state, its click arming and its animation frame, and answers each event with
 * the face to show. Mouse events change state_, while ticks go through TakeRebuild, FaceFrame,
 * Showing and Advance in turn. framesCount_ stays at least 1, because Advance and Resume divide by
 * it.
 */
#include "skin/ButtonStates.h"

namespace skin {

std::optional<ButtonState> ButtonStates::Enter() {
  // While pressed, pointer moves don't replace the Down face.
  if (!enabled_ || pressed_) return std::nullopt;
  return state_ = ButtonState::Over;
}

std::optional<ButtonState> ButtonStates::Leave() {
  if (!enabled_ || pressed_) return std::nullopt;
  return state_ = ButtonState::Up;
}

std::optional<ButtonState> ButtonStates::Press(bool armClick) {
  if (!enabled_) return std::nullopt;
  pressed_ = true;
  clickArmed_ = armClick;
  return state_ = ButtonState::Down;
}

ButtonStates::Release ButtonStates::ReleaseButton(bool left, bool inside) {
  Release r;
  // Read before the next line disarms, so one armed press gives at most one click.
  r.click = left && clickArmed_ && inside;
  if (left) clickArmed_ = false;
  if (left && enabled_) r.face = state_ = ButtonState::Up;
  pressed_ = false;
  return r;
}

ButtonState ButtonStates::SetEnabled(bool enabled) {
  enabled_ = enabled;
  return state_ = enabled ? ButtonState::Up : ButtonState::Disabled;
}

void ButtonStates::SetFramesCount(uint32_t count) {
  frameIndex_ = 0;
  if (count == 0) {
    framesCount_ = 1;
    return;
  }
  framesCount_ = count;
  framesReady_ = false;
}

bool ButtonStates::TakeRebuild() {
  if (framesReady_) return false;
  // Set first: a tick arriving while a message box of the rebuild is open
  // only shows a face and advances the frame.
  framesReady_ = true;
  return true;
}

std::optional<uint32_t> ButtonStates::FaceFrame(size_t framesOfState) const {
  if (frameIndex_ < framesOfState) return frameIndex_;
  return std::nullopt;
}

bool ButtonStates::Showing(ButtonState state, std::optional<uint32_t> frame) {
  // The frame is compared too, so two frames of one state count as different faces.
  const bool same = shownKnown_ && shownState_ == state && shownFrame_ == frame;
  shownKnown_ = true;
  shownState_ = state;
  shownFrame_ = frame;
  return !same;
}

bool ButtonStates::NeedsTicks(size_t framesOfState) const {
  if (!framesReady_ || framesOfState > 1) return true;
  return !shownKnown_ || shownState_ != state_ || shownFrame_ != FaceFrame(framesOfState);
}

bool ButtonStates::Resume(uint64_t nowMs, uint32_t interval) {
  if (!paused_) return false;
  paused_ = false;
  // Only whole intervals count: at frame 3 of 4, a pause of 2500 ms with interval 1000 adds 2 and
  // wraps to frame 1. A zero interval would divide by zero.
  if (interval > 0 && nowMs > pausedAt_)
    frameIndex_ = static_cast<uint32_t>((frameIndex_ + (nowMs - pausedAt_) / interval) % framesCount_);
  return true;
}

}  // namespace skin
