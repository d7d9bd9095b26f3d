// TMainForm on Win32: the desktop's side of the player's commands.
#include "win32/WinForm.h"

#include <shellapi.h>

#include "platform/Utf.h"
#include "platform/WinHandle.h"

// Turns the player's commands into shell calls, process starts and window messages. Minimising and
// closing go to MainForm, which owns the foreground window, whichever form is asked.
void WinForm::OpenLink(const std::u16string& address) {
  const std::wstring w(address.begin(), address.end());
  ShellExecuteW(MainForm ? MainForm->Hwnd() : hwnd_, L"open", w.c_str(), nullptr, nullptr, SW_SHOW);
}

void WinForm::Minimise() {
  if (MainForm) ShowWindow(MainForm->Hwnd(), SW_MINIMIZE);
}

bool WinForm::StartProgram(const std::string& program, std::u16string& why) {
  const std::wstring path = WideFromUtf8(program);
  // The quotes keep a path with spaces one argument, and CreateProcessW needs a buffer it may
  // write to.
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    why = u"Windows error " + Utf8ToUtf16(std::to_string(GetLastError()));
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void WinForm::HideControl(const std::string& name) {
  WinControl& c = Bound(name.c_str());
  c.visible = false;
  // ButtonAt skips hidden controls, but a button left in hot_ would still have its face shown by
  // the next MouseLeave.
  if (hot_ == &c) hot_ = nullptr;
  Changed(c);
}

void WinForm::CloseWindows() {
  if (MainForm) PostMessageW(MainForm->Hwnd(), WM_CLOSE, 0, 0);
}
