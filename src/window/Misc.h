#pragma once
// Unit Misc: the desktop shortcut that starts the launcher. On Linux it is a
// Desktop Entry file (<desktop folder>/<name>.desktop) with the launcher as
// its program, its folder as the working folder, the bundle's icon and the
// description.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Where the shortcut and its icon go.
struct DesktopPlaces {
  std::filesystem::path desktopFolder;  // never created by us
  std::filesystem::path iconFolder;     // created when missing
};

// The user's desktop folder (XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs,
// else ~/Desktop) and the icon folder ($XDG_DATA_HOME/icons, else
// ~/.local/share/icons).
DesktopPlaces UserDesktopPlaces();

// Writes <desktopFolder>/<name>.desktop atomically and makes it executable;
// an existing file of that name is replaced. Does nothing for an empty name
// or one that holds "/" or a control character. The icon is written first as
// <iconFolder>/<name>.png: when that fails the shortcut could not carry its
// icon, so AssertionFailure (unit Units\Misc) is thrown and nothing is written.
// A bundle without an icon gives an entry without Icon=. A desktop folder
// that is missing or not writable is not reported.
void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                       const std::u16string& description, const std::vector<uint8_t>& icon,
                       const DesktopPlaces& places);

// The text of the Desktop Entry file (exposed for tests).
std::string DesktopEntryText(const std::string& target, const std::string& name, const std::string& workingFolder,
                             const std::string& description, const std::string& iconPath);

// The Exec value for one program path with no arguments: quoted and escaped
// by the desktop entry quoting rules, so spaces and quotes survive.
std::string DesktopExecValue(const std::string& program);
