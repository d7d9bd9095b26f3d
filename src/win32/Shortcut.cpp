/*
 * Writes and reads .lnk files through one shell link object with two interfaces: IShellLinkW holds
 * the fields, IPersistFile moves them to or from the file. CreateDesktopIcon sets the fields and
 * then saves, ReadShortcut loads and then reads. Both need COM on the calling thread; without it
 * the object is not created and they return quietly.
 */
#include "win32/Shortcut.h"

#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include "platform/Error.h"
#include "win32/ComPtr.h"

void CreateDesktopIcon(const std::wstring& target, const std::wstring& name, const std::wstring& workingFolder,
                       const std::wstring& description, const std::wstring& desktopFolder,
                       const std::wstring& iconFile) {
  if (name.empty()) return;
  const std::wstring file = desktopFolder + L"\\" + name + L".lnk";
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())))
    return;
  ComPtr<IPersistFile> persist;
  if (FAILED(link->QueryInterface(IID_IPersistFile, persist.OutVoid()))) return;
  link->SetDescription(description.c_str());
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(workingFolder.c_str());
  // Only S_OK passes, so another success code throws as well. Index 0 is the first icon of the
  // file.
  if (link->SetIconLocation(iconFile.empty() ? target.c_str() : iconFile.c_str(), 0) != S_OK)
    throw AssertionFailure("Units\\Misc", "icon location refused, line 34");
  // An existing file of that name is replaced; a failure is not reported.
  (void)persist->Save(file.c_str(), FALSE);
}

std::wstring UserDesktopFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE)) return {};
  return buffer;
}

ShortcutInfo ReadShortcut(const std::wstring& file) {
  ShortcutInfo info;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> persist;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, persist.OutVoid())) ||
      FAILED(persist->Load(file.c_str(), STGM_READ)))
    return info;
  wchar_t buffer[MAX_PATH + 1] = {};
  if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) info.target = buffer;
  // The buffer serves each field in turn. Emptying it keeps a call that succeeds without writing
  // from passing on the text of the field before.
  buffer[0] = 0;
  if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) info.workingFolder = buffer;
  buffer[0] = 0;
  if (SUCCEEDED(link->GetDescription(buffer, MAX_PATH))) info.description = buffer;
  buffer[0] = 0;
  int index = -1;
  if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &index))) {
    info.iconPath = buffer;
    info.iconIndex = index;
  }
  // Says that the file was loaded; a field whose own call failed is still empty.
  info.ok = true;
  return info;
}
