#pragma once
// The window thread's services on Win32: calls marshalled to the thread that
// owns the windows through a message-only window, message boxes with no
// owner shown on the calling thread, the exception display and the ends of
// the process.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/FrontEnd.h"

class WinWindowThread : public IWindowThread {
 public:
  // Call on the window's thread.
  WinWindowThread();
  ~WinWindowThread() override;
  WinWindowThread(const WinWindowThread&) = delete;
  WinWindowThread& operator=(const WinWindowThread&) = delete;

  void RunAndWait(const std::function<void()>& call) override;
  void Post(std::function<void()> call) override;
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) override;
  void ShowException(const std::u16string& message) override;
  void ExitProcess(int code) override;
  void Terminate() override;

  // Releases every waiting caller and drops later calls (window's thread,
  // before the windows go).
  void Shutdown();
  bool OnWindowThread() const { return GetCurrentThreadId() == threadId_; }

 private:
  struct Pending;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Run(Pending* pending);

  DWORD threadId_;
  HWND hwnd_ = nullptr;
  std::mutex mutex_;
  std::condition_variable done_;
  bool closed_ = false;
};

// The title of the application's exception display.
inline constexpr char16_t kApplicationTitle[] = u"Korvale Vestra";
