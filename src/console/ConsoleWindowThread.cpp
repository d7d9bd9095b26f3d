#include "console/ConsoleWindowThread.h"

#include "platform/Process.h"

ConsoleWindowThread::ConsoleWindowThread(TerminalView* view) : view_(view), loopThread_(std::this_thread::get_id()) {}

void ConsoleWindowThread::RunAndWait(const std::function<void()>& call) {
  std::unique_lock lock(mutex_);
  // From the loop's own thread (or once the loop has ended, when nothing
  // else runs calls any more): run it here. Calls from other threads before
  // the loop starts wait for it.
  if (std::this_thread::get_id() == loopThread_ || ended_) {
    lock.unlock();
    call();
    return;
  }
  const uint64_t ticket = nextTicket_++;
  // The caller waits until the call has run, so referring to it is safe.
  queue_.push_back({[&call] { call(); }, ticket});
  work_.notify_one();
  // Tickets complete in order: the loop runs the queue front to back.
  done_.wait(lock, [&] { return doneTicket_ >= ticket; });
}

void ConsoleWindowThread::Post(std::function<void()> call) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    lock.unlock();
    call();
    return;
  }
  queue_.push_back({std::move(call), 0});
  work_.notify_one();
}

void ConsoleWindowThread::MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon) {
  if (view_) view_->Message(caption, text);
}

void ConsoleWindowThread::ShowException(const std::u16string& message) {
  if (view_) view_->Message(u"Error", message);
}

void ConsoleWindowThread::Notice(const std::u16string& text) {
  if (view_) view_->Message(u"", text);
}

void ConsoleWindowThread::ExitProcess(int code) {
  // The last state is drawn where the controls live: on the loop's thread.
  if (view_) RunAndWait([this] { view_->Finish(); });
  ExitProcessNow(code);
}

// The console's run ends when its worker returns: a request to end adds
// nothing to wait for.
void ConsoleWindowThread::Terminate() {}

void ConsoleWindowThread::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  work_.notify_one();
}

void ConsoleWindowThread::Run() {
  std::unique_lock lock(mutex_);
  loopThread_ = std::this_thread::get_id();
  for (;;) {
    work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) break;
    std::deque<Task> batch;
    batch.swap(queue_);
    lock.unlock();
    bool waiter = false;
    uint64_t last = 0;
    for (Task& t : batch) {
      t.call();
      if (t.ticket) {
        waiter = true;
        last = t.ticket;
      }
    }
    if (view_) view_->Refresh();
    lock.lock();
    if (waiter) {
      doneTicket_ = last;
      done_.notify_all();
    }
  }
  ended_ = true;
}
