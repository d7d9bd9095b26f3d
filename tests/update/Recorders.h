#pragma once
// A front end for tests of the update engine: every control records what the
// engine did to it, and the window's thread is the calling thread itself.
//
// RecordingWindowThread runs RunAndWait and Post calls inline, under one
// recursive mutex, so that calls from several checker threads reach the
// controls one at a time (as they would on a real window's thread). Message
// boxes, exception displays, Terminate and ExitProcess are recorded;
// ExitProcess then throws ProcessExit so the worker unwinds.
//
// RecordingFrontEnd bundles one of each control with English status texts
// and hands out a DownloadSettings that points at them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/FrontEnd.h"
#include "platform/Utf.h"
#include "update/DownloadSettings.h"
#include "update/StatusTexts.h"

class RecordingLabel : public ILabel {
 public:
  void SetCaption(const std::u16string& text) override {
    std::lock_guard lock(mutex_);
    caption_ = text;
    captions_.push_back(text);
  }
  std::u16string Caption() const override {
    std::lock_guard lock(mutex_);
    return caption_;
  }
  void SetVisible(bool visible) override {
    std::lock_guard lock(mutex_);
    visible_ = visible;
    visibility_.push_back(visible);
  }
  bool Visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  int Tag() const override { return tag_; }
  void SetTag(int tag) override { tag_ = tag; }

  // Every caption ever set, in order.
  std::vector<std::u16string> Captions() const {
    std::lock_guard lock(mutex_);
    return captions_;
  }
  std::vector<bool> VisibilityChanges() const {
    std::lock_guard lock(mutex_);
    return visibility_;
  }

 private:
  mutable std::mutex mutex_;
  std::u16string caption_;
  bool visible_ = true;
  std::vector<std::u16string> captions_;
  std::vector<bool> visibility_;
  std::atomic<int> tag_{0};
};

class RecordingBar : public IProgressBar {
 public:
  void SetPosition(int64_t position) override {
    std::lock_guard lock(mutex_);
    position_ = position;
    positions_.push_back(position);
  }
  void SetMax(int64_t max) override {
    std::lock_guard lock(mutex_);
    max_ = max;
    maxima_.push_back(max);
  }
  int64_t Position() const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  int64_t Max() const override {
    std::lock_guard lock(mutex_);
    return max_;
  }
  std::vector<int64_t> Positions() const {
    std::lock_guard lock(mutex_);
    return positions_;
  }
  std::vector<int64_t> Maxima() const {
    std::lock_guard lock(mutex_);
    return maxima_;
  }

 private:
  mutable std::mutex mutex_;
  int64_t position_ = 0, max_ = 100;
  std::vector<int64_t> positions_, maxima_;
};

class RecordingButton : public IButton {
 public:
  void SetEnabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    changes_.push_back(enabled);
  }
  bool Enabled() const override {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  std::vector<bool> Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::vector<bool> changes_;
};

class RecordingTaskbar : public ITaskbar {
 public:
  struct Value {
    uint64_t completed, total;
    bool operator==(const Value&) const = default;
  };
  void SetProgressValue(uint64_t completed, uint64_t total) override {
    std::lock_guard lock(mutex_);
    values_.push_back({completed, total});
  }
  void SetProgressState(TaskbarState state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
  }
  std::vector<Value> Values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::vector<TaskbarState> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Value> values_;
  std::vector<TaskbarState> states_;
};

struct RecordedBox {
  std::u16string text, caption;
  MsgIcon icon;
  bool operator==(const RecordedBox&) const = default;
};

class RecordingWindowThread : public IWindowThread {
 public:
  void RunAndWait(const std::function<void()>& call) override {
    std::lock_guard lock(windowThread_);
    ++runAndWaitCalls_;
    call();
  }
  void Post(std::function<void()> call) override {
    std::lock_guard lock(windowThread_);
    ++postCalls_;
    call();
  }
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) override {
    std::function<void(const RecordedBox&)> hook;
    {
      std::lock_guard lock(mutex_);
      boxes_.push_back({text, caption, icon});
      hook = onMessageBox;
    }
    if (hook) hook(RecordedBox{text, caption, icon});
  }
  void ShowException(const std::u16string& message) override {
    std::lock_guard lock(mutex_);
    exceptions_.push_back(message);
  }
  void Notice(const std::u16string& text) override {
    std::lock_guard lock(mutex_);
    notices_.push_back(text);
  }
  void ExitProcess(int code) override {
    {
      std::lock_guard lock(mutex_);
      exitCodes_.push_back(code);
    }
    throw ProcessExit{code};
  }
  void Terminate() override { ++terminateCalls_; }

  // Called (outside the recorder's lock) for every message box, e.g. to
  // stage something while the box "is open". Set it before the engine runs.
  std::function<void(const RecordedBox&)> onMessageBox;

  std::vector<RecordedBox> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
  }
  std::vector<std::u16string> Exceptions() const {
    std::lock_guard lock(mutex_);
    return exceptions_;
  }
  std::vector<std::u16string> Notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<int> ExitCodes() const {
    std::lock_guard lock(mutex_);
    return exitCodes_;
  }
  int RunAndWaitCalls() const { return runAndWaitCalls_; }
  int PostCalls() const { return postCalls_; }
  int TerminateCalls() const { return terminateCalls_; }

 private:
  std::recursive_mutex windowThread_;
  mutable std::mutex mutex_;
  std::vector<RecordedBox> boxes_;
  std::vector<std::u16string> exceptions_, notices_;
  std::vector<int> exitCodes_;
  std::atomic<int> runAndWaitCalls_{0}, postCalls_{0}, terminateCalls_{0};
};

// One of each control, English status texts, and a taskbar slot.
struct RecordingFrontEnd {
  RecordingLabel lblStatus, downloadStatus, speedStatus;
  RecordingBar file_progress, total_progress;
  RecordingButton StartBtn, FullCheckBtn;
  RecordingTaskbar taskbar;
  ITaskbar* taskbarSlot = &taskbar;  // set to nullptr for "no taskbar progress"
  RecordingWindowThread ui;
  StatusTextTable texts{EnglishStatusTexts()};

  DownloadSettings Settings(std::u16string baseUrl = u"http://127.0.0.1/", std::u16string gameExe = u"game.exe",
                            uint8_t fullCheck = 0) {
    DownloadSettings s;
    s.baseUrl = std::move(baseUrl);
    s.gameExe = std::move(gameExe);
    s.fullCheck = fullCheck;
    s.lblStatus = &lblStatus;
    s.downloadStatus = &downloadStatus;
    s.speedStatus = &speedStatus;
    s.file_progress = &file_progress;
    s.total_progress = &total_progress;
    s.StartBtn = &StartBtn;
    s.FullCheckBtn = &FullCheckBtn;
    s.StatusTexts = &texts;
    s.ui = &ui;
    return s;
  }
};
