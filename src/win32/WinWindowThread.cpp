/*
 * Carries calls to the thread that built the object by posting them to a message-only window,
 * whose procedure runs them. WindowCalls reaches that window through the two lambdas given in the
 * constructor. Posted calls run only while that thread pumps messages. Message boxes bypass the
 * window and open on the calling thread.
 */
#include "win32/WinWindowThread.h"

#include <memory>
#include <string>

#include "platform/Process.h"

namespace {
constexpr UINT kRun = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
const wchar_t kClass[] = L"KorvaleWindowThread";

// Both character types hold 16-bit units on Windows, so a unit-by-unit copy keeps surrogate pairs
// intact.
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
}  // namespace

WinWindowThread::WinWindowThread()
    : threadId_(GetCurrentThreadId()),
      calls_(
          [this](std::function<void()> call) {
            // The message owns the call until the window's thread runs it.
            auto* message = new std::function<void()>(std::move(call));
            if (PostMessageW(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(message))) return true;
            delete message;
            return false;
          },
          [this] { return OnWindowThread(); }) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WinWindowThread::~WinWindowThread() {
  // Waiting callers are released before the window that would run their calls is destroyed.
  Shutdown();
  if (hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK WinWindowThread::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRun) {
    // Takes ownership back from the message, so the call is freed even if it throws.
    std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
    (*call)();
    return 0;
  }
  if (msg == kQuit) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void WinWindowThread::MessageBox(const std::u16string& text, const std::u16string& caption, MsgIcon icon) {
  UINT type = MB_OK;
  switch (icon) {
    case MsgIcon::Error: type |= MB_ICONERROR; break;
    case MsgIcon::Warning: type |= MB_ICONWARNING; break;
    case MsgIcon::Information: type |= MB_ICONINFORMATION; break;
    case MsgIcon::None: break;
  }
  // No owner window: the box blocks only the thread that shows it, and the
  // launcher's windows keep answering.
  ::MessageBoxW(nullptr, W(text).c_str(), W(caption).c_str(), type);
}

void WinWindowThread::ShowException(const std::u16string& message) {
  MessageBox(message, applicationTitle, MsgIcon::Error);
}

void WinWindowThread::ExitProcess(int code) { ExitProcessNow(code); }

// Posted because PostQuitMessage ends the loop of whichever thread calls it, and the caller may be
// on another one.
void WinWindowThread::Terminate() { PostMessageW(hwnd_, kQuit, 0, 0); }
