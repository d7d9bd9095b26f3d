#pragma once
// The small interfaces through which the update engine reaches whatever shows
// it: the launcher windows (Qt, Win32), the console front end, and test
// recorders.
//
// Threading contract: the engine calls the setters of ILabel, IProgressBar,
// IButton and ITaskbar only from inside IWindowThread::RunAndWait or Post,
// i.e. on the window's thread. The one exception is the status label's tag,
// which the worker writes on its own thread before it asks for the matching
// text (implementations keep it in a std::atomic<int>).
// IWindowThread::MessageBox, ShowException, ExitProcess and Terminate may be
// called from any thread.
#include <cstdint>
#include <functional>
#include <string>

class ILabel {
 public:
  virtual ~ILabel() = default;
  virtual void SetCaption(const std::u16string& text) = 0;
  virtual std::u16string Caption() const = 0;
  virtual void SetVisible(bool visible) = 0;
  // Which StatusTexts entry is on show: i, or -i when a file path follows it.
  virtual int Tag() const = 0;
  virtual void SetTag(int tag) = 0;
};

class IProgressBar {
 public:
  virtual ~IProgressBar() = default;
  virtual void SetPosition(int64_t position) = 0;
  virtual void SetMax(int64_t max) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Max() const = 0;
};

class IButton {
 public:
  virtual ~IButton() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

enum class TaskbarState { NoProgress, Normal };

// The taskbar button's progress (the desktop's launcher-entry signal).
class ITaskbar {
 public:
  virtual ~ITaskbar() = default;
  virtual void SetProgressValue(uint64_t completed, uint64_t total) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};

enum class MsgIcon { None, Error, Warning, Information };

class IWindowThread {
 public:
  virtual ~IWindowThread() = default;
  // Runs the call on the window's thread; the caller waits until it has run.
  virtual void RunAndWait(const std::function<void()>& call) = 0;
  // Queues the call for the window's thread and returns at once.
  virtual void Post(std::function<void()> call) = 0;
  // A message box with no owner window and an OK button. Blocks the calling
  // thread only, until the player has dismissed it.
  virtual void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) = 0;
  // The application's exception display.
  virtual void ShowException(const std::u16string& message) = 0;
  // A line for whoever runs the launcher from a console (an operator trying
  // a deployment): something that did not stop the run but that the server
  // should mend. A window shows players nothing of it.
  virtual void Notice(const std::u16string& text) { static_cast<void>(text); }
  // Ends the process at once with the code (the close button's action).
  // Production front ends never return; a test recorder throws ProcessExit.
  virtual void ExitProcess(int code) = 0;
  // Asks the application to end normally (self-update hands over to its
  // script, update.sh or update.bat).
  virtual void Terminate() = 0;
};

// Thrown by test recorders from IWindowThread::ExitProcess so that a worker
// unwinds instead of ending the test process. Deliberately not a
// LauncherError: the worker's exception display must not catch it.
struct ProcessExit {
  int code;
};
