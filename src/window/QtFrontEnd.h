#pragma once
// The update engine's front-end interfaces, implemented with the window's
// real controls, and the window thread's services for the worker threads.
#include <QObject>
#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "platform/FrontEnd.h"
#include "window/Label.h"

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

class QtButton : public IButton {
 public:
  explicit QtButton(TImgBtn* button) : button_(button) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;

 private:
  QPointer<TImgBtn> button_;
};

// Runs calls on the thread that created it (the window's thread). Calls from
// other threads wait until the call has run there, or until Shutdown: once
// the windows are going away, waiting callers are released and later calls
// are dropped, so a worker can never block the window's thread while it
// waits for that worker to end.
class QtWindowThread : public IWindowThread {
 public:
  QtWindowThread();
  ~QtWindowThread() override;

  void RunAndWait(const std::function<void()>& call) override;
  void Post(std::function<void()> call) override;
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

 private:
  struct Pending;
  void Run(const std::shared_ptr<Pending>& pending);
  void Release(const std::shared_ptr<Pending>& pending);

  std::unique_ptr<QObject> invoker_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool closed_ = false;
  std::vector<QPointer<QMessageBox>> boxes_;  // window's thread only
};

// The title of the application's exception display.
inline constexpr char16_t kApplicationTitle[] = u"Korvale Vestra";
