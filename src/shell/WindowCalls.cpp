#include "shell/WindowCalls.h"

#include <exception>

struct WindowCalls::Pending {
  bool done = false;
  std::exception_ptr error;
};

WindowCalls::WindowCalls(std::function<bool(std::function<void()>)> dispatch, std::function<bool()> onWindowThread)
    : dispatch_(std::move(dispatch)), onWindowThread_(std::move(onWindowThread)) {}

WindowCalls::~WindowCalls() { Shutdown(); }

bool WindowCalls::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void WindowCalls::Release(const std::shared_ptr<Pending>& pending) {
  {
    std::lock_guard lock(mutex_);
    pending->done = true;
  }
  done_.notify_all();
}

void WindowCalls::RunUntilReleased(std::function<void(std::function<void()> release)> start) {
  auto pending = std::make_shared<Pending>();
  std::unique_lock lock(mutex_);
  if (closed_) return;
  // Queued under the lock, so Shutdown either finds this caller waiting (and
  // releases it) or the caller finds the calls closed. The queued call holds
  // its own reference: a caller released by Shutdown leaves a call that the
  // window's thread then skips.
  const bool queued = dispatch_([this, pending, start = std::move(start)] {
    if (Closed()) return;
    try {
      start([this, pending] { Release(pending); });
    } catch (...) {
      pending->error = std::current_exception();
      Release(pending);
    }
  });
  if (!queued) return;
  done_.wait(lock, [&] { return pending->done || closed_; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void WindowCalls::RunAndWait(const std::function<void()>& call) {
  if (OnWindowThread()) {
    call();
    return;
  }
  RunUntilReleased([call](const std::function<void()>& release) {
    call();
    release();
  });
}

void WindowCalls::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  dispatch_([this, call = std::move(call)] {
    if (!Closed()) call();
  });
}

void WindowCalls::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  done_.notify_all();
}
