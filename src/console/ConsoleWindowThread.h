#pragma once
// The console's "window thread": a small event loop on the main thread that
// runs the calls the engine hands over (RunAndWait, Post) one at a time, in
// order, until Quit. After each batch of calls it lets the terminal view
// redraw (rate-limited there).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "console/TerminalView.h"
#include "platform/FrontEnd.h"

class ConsoleWindowThread : public IWindowThread {
 public:
  explicit ConsoleWindowThread(TerminalView* view);

  void RunAndWait(const std::function<void()>& call) override;
  void Post(std::function<void()> call) override;
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) override;
  void ShowException(const std::u16string& message) override;
  void Notice(const std::u16string& text) override;
  [[noreturn]] void ExitProcess(int code) override;  // draws the last state, flushes, _exit
  void Terminate() override;

  // Runs the loop on the calling thread until Quit (the calls queued before
  // Quit still run).
  void Run();
  void Quit();

 private:
  struct Task {
    std::function<void()> call;
    uint64_t ticket;  // 0 for posted calls
  };
  TerminalView* view_;
  std::thread::id loopThread_;
  mutable std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Task> queue_;
  uint64_t nextTicket_ = 1, doneTicket_ = 0;
  bool quit_ = false, ended_ = false;
};
