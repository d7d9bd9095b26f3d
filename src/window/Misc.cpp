#include "window/Misc.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Utf.h"

namespace fs = std::filesystem;

namespace {

fs::path Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

fs::path EnvFolder(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  // The XDG base directory rules ignore relative values.
  if (v && *v == '/') return fs::path(v);
  return fallback;
}

// One line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" (shell quoting,
// with $HOME the only expansion the format allows).
std::optional<fs::path> DesktopFromUserDirs(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"') continue;
    const size_t close = value.rfind('"');
    if (close == 0) continue;
    value = value.substr(1, close - 1);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) out += value[++i];
      else out += value[i];
    }
    if (out.rfind("$HOME", 0) == 0) return Home() / fs::path(out.substr(5)).relative_path();
    if (!out.empty() && out.front() == '/') return fs::path(out);
  }
  return std::nullopt;
}

bool SafeName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Desktop Entry string values: backslash and the control characters the
// format names are escaped (\\, \n, \t, \r).
std::string EscapeValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteAtomically(const fs::path& file, const std::string& data, mode_t mode) {
  int err = 0;
  DurableStep step{};
  return WriteFileDurably(file, data, fs::perms(mode), err, step);
}

}  // namespace

DesktopPlaces UserDesktopPlaces() {
  const fs::path config = EnvFolder("XDG_CONFIG_HOME", Home() / ".config");
  const fs::path data = EnvFolder("XDG_DATA_HOME", Home() / ".local" / "share");
  DesktopPlaces places;
  places.desktopFolder = DesktopFromUserDirs(config / "user-dirs.dirs").value_or(Home() / "Desktop");
  places.iconFolder = data / "icons";
  return places;
}

std::string DesktopExecValue(const std::string& program) {
  // Inside double quotes the Exec rules escape ", `, $ and \ with a
  // backslash; a literal % is %%. The string-value escaping then applies on
  // top (EscapeValue doubles the backslashes again).
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return EscapeValue(quoted);
}

std::string DesktopEntryText(const std::string& target, const std::string& name, const std::string& workingFolder,
                             const std::string& description, const std::string& iconPath) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeValue(name) + "\n";
  text += "Comment=" + EscapeValue(description) + "\n";
  text += "Exec=" + DesktopExecValue(target) + "\n";
  text += "Path=" + EscapeValue(workingFolder) + "\n";
  if (!iconPath.empty()) text += "Icon=" + EscapeValue(iconPath) + "\n";
  text += "Terminal=false\n";
  return text;
}

void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                       const std::u16string& description, const std::vector<uint8_t>& icon,
                       const DesktopPlaces& places) {
  if (!SafeName(name)) return;
  const std::string fileName = Utf16ToUtf8(name);

  // A bundle without an icon gives an entry without one (the desktop's
  // default), as a program without icons would; an icon that cannot be
  // written is the failure the shortcut must not hide.
  std::string iconPath;
  if (!icon.empty()) {
    std::error_code ec;
    fs::create_directories(places.iconFolder, ec);
    const fs::path iconFile = places.iconFolder / (fileName + ".png");
    if (!WriteAtomically(iconFile, std::string(icon.begin(), icon.end()), 0644))
      throw AssertionFailure("Units\\Misc", "icon not set: " + iconFile.string() + ", line 34");
    iconPath = iconFile.string();
  }

  const std::string text = DesktopEntryText(Utf16ToUtf8(target), fileName, Utf16ToUtf8(workingFolder),
                                            Utf16ToUtf8(description), iconPath);
  // A missing or read-only desktop is not reported, as a failed save never was.
  (void)WriteAtomically(places.desktopFolder / (fileName + ".desktop"), text, 0755);
}
