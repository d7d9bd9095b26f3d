#pragma once
// Calls from other threads onto the window's thread, as both windows make
// them: the caller waits until its call has run there (or until its box is
// dismissed), and once the windows are going away (Shutdown) waiting callers
// are released and later calls are dropped, so a worker can never block the
// window's thread while that thread waits for the worker to end. The toolkit
// only supplies how a call is queued for its thread.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class WindowCalls {
 public:
  // dispatch queues a call for the window's thread from any thread (false:
  // it could not); onWindowThread tells whether the caller is that thread.
  WindowCalls(std::function<bool(std::function<void()>)> dispatch, std::function<bool()> onWindowThread);
  ~WindowCalls();
  WindowCalls(const WindowCalls&) = delete;
  WindowCalls& operator=(const WindowCalls&) = delete;

  // Runs the call on the window's thread and waits; the call's exception is
  // rethrown to the caller. On the window's thread it runs at once.
  void RunAndWait(const std::function<void()>& call);
  // Queues the call and returns; dropped when the windows go first.
  void Post(std::function<void()> call);
  // Runs start on the window's thread with a release function, which the
  // window calls there when what start opened is done (a message box
  // dismissed); the caller waits until then or until Shutdown.
  void RunUntilReleased(std::function<void(std::function<void()> release)> start);
  // Releases every waiting caller and drops later calls.
  void Shutdown();
  bool Closed() const;
  bool OnWindowThread() const { return onWindowThread_(); }

 private:
  struct Pending;
  void Release(const std::shared_ptr<Pending>& pending);

  std::function<bool(std::function<void()>)> dispatch_;
  std::function<bool()> onWindowThread_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool closed_ = false;
};
