#pragma once
// The deployment's icon (icon.png in the bundle) on Windows: as the
// windows' icons (title bar, taskbar, Alt+Tab) and as the .ico file beside
// the launcher that the desktop shortcut shows.
#include <windows.h>

#include <filesystem>
#include <span>

#include "skin/Image.h"

// One icon handle, destroyed with its owner.
class OwnedIcon {
 public:
  OwnedIcon() = default;
  explicit OwnedIcon(HICON icon) : icon_(icon) {}
  OwnedIcon(OwnedIcon&& o) noexcept : icon_(o.icon_) { o.icon_ = nullptr; }
  OwnedIcon& operator=(OwnedIcon&& o) noexcept {
    if (this != &o) {
      Reset();
      icon_ = o.icon_;
      o.icon_ = nullptr;
    }
    return *this;
  }
  OwnedIcon(const OwnedIcon&) = delete;
  OwnedIcon& operator=(const OwnedIcon&) = delete;
  ~OwnedIcon() { Reset(); }
  HICON get() const { return icon_; }

 private:
  void Reset() {
    if (icon_) DestroyIcon(icon_);
    icon_ = nullptr;
  }
  HICON icon_ = nullptr;
};

// The picture fitted into size x size pixels as an icon with its alpha; no
// icon for a null picture.
OwnedIcon MakeIcon(const RgbaImage& picture, int size);

// The window's big and small icons, as the system's metrics size them.
struct WindowIcons {
  OwnedIcon big, small;
};
WindowIcons MakeWindowIcons(const RgbaImage& picture);
// Gives the window both icons (WM_SETICON); the caller keeps them alive as
// long as the window.
void SetWindowIcons(HWND hwnd, const WindowIcons& icons);

// Writes the picture as an .ico file at path (a durable write) unless the
// file there already holds exactly those bytes. False (err set) when the
// folder cannot be written.
bool WriteIconFile(const RgbaImage& picture, const std::filesystem::path& path, int& err);
