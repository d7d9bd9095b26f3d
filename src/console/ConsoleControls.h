#pragma once
// The console's stand-ins for the window's controls: plain values that the
// engine sets on the console's event-loop thread and the terminal view reads
// on the same thread. The status tag is written by the worker itself, hence
// atomic.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/FrontEnd.h"

class ConsoleLabel : public ILabel {
 public:
  void SetCaption(const std::u16string& text) override { caption_ = text; }
  std::u16string Caption() const override { return caption_; }
  void SetVisible(bool visible) override { visible_ = visible; }
  bool Visible() const { return visible_; }
  int Tag() const override { return tag_; }
  void SetTag(int tag) override { tag_ = tag; }

 private:
  std::u16string caption_;
  bool visible_ = true;
  std::atomic<int> tag_{1};  // the design starts the status line at entry 1
};

class ConsoleBar : public IProgressBar {
 public:
  void SetPosition(int64_t position) override { position_ = position; }
  void SetMax(int64_t max) override { max_ = max; }
  int64_t Position() const override { return position_; }
  int64_t Max() const override { return max_; }

 private:
  int64_t position_ = 0, max_ = 100;
};

class ConsoleButton : public IButton {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }

 private:
  bool enabled_ = false;
};
