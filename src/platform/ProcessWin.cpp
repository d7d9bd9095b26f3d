#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "platform/Process.h"
#include "platform/WinHandle.h"

std::filesystem::path ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  std::string folder = Utf8FromWide(ExecutablePath().parent_path().native());
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool EnterExecutableFolder(int& err) {
  const std::filesystem::path folder = ExecutablePath().parent_path();
  if (folder.empty() || !::SetCurrentDirectoryW(folder.c_str())) {
    err = folder.empty() ? ERROR_PATH_NOT_FOUND : static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return out;
}

std::string AnsiFromUtf16(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* w = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, w, size, out.data(), n, nullptr, nullptr);
  return out;
}

bool HandOverByBatchFile() { return true; }

namespace {

std::wstring ScriptCommandLine(const std::wstring& scriptFileName) {
  // The script is named by its bare name, run in its own folder: cmd.exe
  // reads its command line with its own rules (&, (, ), ^ and % act even
  // inside the quotes once /c strips them), so no folder name may reach it.
  // /d: no AutoRun commands of the registry; /s: the outer quotes are
  // removed as a pair and the rest is taken as it stands.
  return L"cmd.exe /d /s /c \"\"" + scriptFileName + L"\"\"";
}

}  // namespace

bool StartScriptDetached(const std::filesystem::path& script, int& err) {
  // The command processor runs the script hidden, in the script's folder
  // (the launcher's), and outlives this process. It is the system's own
  // cmd.exe: a file of that name in the game folder is never started.
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    err = static_cast<int>(::GetLastError());
    return false;
  }
  const std::wstring processor = std::wstring(system, n) + L"\\cmd.exe";
  const std::wstring folder = script.parent_path().native();
  std::wstring command = ScriptCommandLine(script.filename().native());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(processor.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &process)) {
    err = static_cast<int>(::GetLastError());
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

bool ReplaceProcessWithScript(const std::filesystem::path&, int& err) {
  err = ERROR_NOT_SUPPORTED;
  return false;
}

void ExitProcessNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}
