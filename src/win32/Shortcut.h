#pragma once
// Unit Misc on Windows: the desktop shortcut through the shell link object.
#include <string>

// Writes <desktopFolder>\<name>.lnk: target, working folder, description and
// the icon: the first icon of iconFile, or of the target when iconFile is
// empty. Nothing for an empty name. An icon location the link refuses throws
// AssertionFailure (unit Units\Misc, line 34) before anything is written; a
// failed save is not reported.
void CreateDesktopIcon(const std::wstring& target, const std::wstring& name, const std::wstring& workingFolder,
                       const std::wstring& description, const std::wstring& desktopFolder,
                       const std::wstring& iconFile = {});

// The current user's desktop folder (CSIDL_DESKTOPDIRECTORY, not created);
// empty when the system has none.
std::wstring UserDesktopFolder();

// What a shortcut file holds, read back through the same object (tests).
struct ShortcutInfo {
  bool ok = false;
  std::wstring target, workingFolder, description, iconPath;
  int iconIndex = -1;
};
ShortcutInfo ReadShortcut(const std::wstring& file);
