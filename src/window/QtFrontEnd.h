#pragma once
// The update engine's front-end interfaces, implemented with the window's
// real controls, and the window thread's services for the worker threads.
#include <QObject>
#include <QMessageBox>
#include <QPointer>
#include <QSize>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/FrontEnd.h"
#include "shell/LauncherForm.h"
#include "shell/WindowCalls.h"
#include "window/Label.h"

// The title of the application's exception display.
inline constexpr char16_t kApplicationTitle[] = u"Korvale Vestra";

class QtLabel : public ILabel {
 public:
  // A status log file (empty: none) receives every caption set, one a line;
  // the window's tests read the status line through it.
  explicit QtLabel(TLabel* label, std::string statusLog = {});
  void SetCaption(const std::u16string& text) override;
  std::u16string Caption() const override;
  void SetVisible(bool visible) override;
  int Tag() const override;
  void SetTag(int tag) override;

 private:
  QPointer<TLabel> label_;
  std::string statusLog_;
};

class QtProgressBar : public IProgressBar {
 public:
  explicit QtProgressBar(TALProgressBar* bar) : bar_(bar) {}
  void SetPosition(int64_t position) override;
  void SetMax(int64_t max) override;
  int64_t Position() const override;
  int64_t Max() const override;

 private:
  QPointer<TALProgressBar> bar_;
};

class QtButton : public ISkinButton {
 public:
  // designSize: the button's size in the design (a strip's frame size).
  QtButton(TImgBtn* button, QSize designSize) : button_(button), designSize_(designSize) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;
  void SetStatePng(skin::ButtonState state, const std::vector<uint8_t>& png) override;
  void ShowPng(const std::vector<uint8_t>& png, bool firstFrame) override;
  uint32_t FramesCount() const override;

 private:
  QPointer<TImgBtn> button_;
  QSize designSize_;
};

// The top-left block of a PNG image, as PNG data of 8-bit RGBA.
QByteArray FirstFrame(const QByteArray& png, const QSize& size);

// Runs calls on the thread that created it (the window's thread), with the
// waiting and the shutdown rule the two windows share (shell/WindowCalls.h).
class QtWindowThread : public IWindowThread {
 public:
  QtWindowThread();
  ~QtWindowThread() override;

  void RunAndWait(const std::function<void()>& call) override { calls_.RunAndWait(call); }
  void Post(std::function<void()> call) override { calls_.Post(std::move(call)); }
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) override;
  void ShowException(const std::u16string& message) override;
  void ExitProcess(int code) override;
  void Terminate() override;

  // Releases every waiting caller, drops later calls and closes the boxes
  // still open. Call on the window's thread.
  void Shutdown();
  bool OnWindowThread() const;
  // The boxes shown for other threads that are still open (window's thread).
  std::vector<QMessageBox*> OpenBoxes() const;

  // Replaces the message box (tests): called on the window's thread; the
  // caller is released when it returns.
  std::function<void(const std::u16string& text, const std::u16string& caption, MsgIcon icon)> messageHook;
  // Replaces the process end (tests): called on whatever thread asks.
  std::function<void(int code)> exitHook;
  // The exception display's title: the deployment's game name.
  std::u16string applicationTitle = kApplicationTitle;

 private:
  std::unique_ptr<QObject> invoker_;
  WindowCalls calls_;
  std::vector<QPointer<QMessageBox>> boxes_;  // window's thread only
};
