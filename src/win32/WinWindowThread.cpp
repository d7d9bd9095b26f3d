#include "win32/WinWindowThread.h"

#include <exception>
#include <string>

#include "platform/Process.h"

namespace {
constexpr UINT kRun = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
const wchar_t kClass[] = L"KorvaleWindowThread";

std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
}  // namespace

struct WinWindowThread::Pending {
  std::function<void()> call;
  bool wait = false;
  bool done = false;
  std::exception_ptr error;
};

WinWindowThread::WinWindowThread() : threadId_(GetCurrentThreadId()) {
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
  Shutdown();
  if (hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK WinWindowThread::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<WinWindowThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == kRun) {
    std::unique_ptr<std::shared_ptr<Pending>> pending(reinterpret_cast<std::shared_ptr<Pending>*>(lParam));
    self->Run(pending->get());
    return 0;
  }
  if (msg == kQuit) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void WinWindowThread::Run(Pending* pending) {
  bool closed;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
  }
  if (!closed) {
    try {
      pending->call();
    } catch (...) {
      pending->error = std::current_exception();
    }
  }
  if (!pending->wait) return;
  {
    std::lock_guard lock(mutex_);
    pending->done = true;
  }
  done_.notify_all();
}

void WinWindowThread::RunAndWait(const std::function<void()>& call) {
  if (OnWindowThread()) {
    call();
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->call = call;
  pending->wait = true;
  std::unique_lock lock(mutex_);
  if (closed_) return;
  // The message holds its own reference: a caller released by Shutdown
  // leaves a call that the window's thread then skips.
  auto* message = new std::shared_ptr<Pending>(pending);
  if (!PostMessageW(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(message))) {
    delete message;
    return;
  }
  done_.wait(lock, [&] { return pending->done || closed_; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void WinWindowThread::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  auto* message = new std::shared_ptr<Pending>(std::make_shared<Pending>());
  (*message)->call = std::move(call);
  if (!PostMessageW(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(message))) delete message;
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
  MessageBox(message, kApplicationTitle, MsgIcon::Error);
}

void WinWindowThread::ExitProcess(int code) { ExitProcessNow(code); }

void WinWindowThread::Terminate() { PostMessageW(hwnd_, kQuit, 0, 0); }

void WinWindowThread::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  done_.notify_all();
}
