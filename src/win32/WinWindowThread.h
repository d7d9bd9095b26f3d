#pragma once
// The window thread's services on Win32: calls marshalled to the thread that
// owns the windows through a message-only window (with the waiting and the
// shutdown rule of shell/WindowCalls.h), message boxes with no
// owner shown on the calling thread, the exception display and the ends of
// the process.
#include <windows.h>

#include <functional>

#include "platform/FrontEnd.h"
#include "shell/WindowCalls.h"

// The title of the application's exception display.
inline constexpr char16_t kApplicationTitle[] = u"Korvale Vestra";

class WinWindowThread : public IWindowThread {
 public:
  // Call on the window's thread.
  WinWindowThread();
  ~WinWindowThread() override;
  WinWindowThread(const WinWindowThread&) = delete;
  WinWindowThread& operator=(const WinWindowThread&) = delete;

  void RunAndWait(const std::function<void()>& call) override { calls_.RunAndWait(call); }
  void Post(std::function<void()> call) override { calls_.Post(std::move(call)); }
  void MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) override;
  void ShowException(const std::u16string& message) override;
  void ExitProcess(int code) override;
  void Terminate() override;

  // Releases every waiting caller and drops later calls (window's thread,
  // before the windows go).
  void Shutdown() { calls_.Shutdown(); }
  bool OnWindowThread() const { return GetCurrentThreadId() == threadId_; }

  // The exception display's title: the deployment's game name.
  std::u16string applicationTitle = kApplicationTitle;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  DWORD threadId_;
  HWND hwnd_ = nullptr;
  WindowCalls calls_;
};
