#pragma once
// The settings record: six length-prefixed UTF-16LE fields (spareText,
// baseUrl, shortcutName, noShortcut, spareFlag, gameExe in stored order),
// scrambled by XOR with a fixed 512-byte table shared by the launcher and
// packsmith. Stored at integer identifier kSettingsResourceId.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/FrontEnd.h"

class ResourceBundle;

struct Settings {
  std::u16string spareText;     // read and kept, unused
  std::u16string baseUrl;       // must end with "/"
  std::u16string shortcutName;  // desktop shortcut's name; empty: none
  std::u16string gameExe;       // relative to the launcher's folder, "\" separators
  bool noShortcut = false;      // stored text other than "0"
  bool spareFlag = false;       // stored text other than "0"
  double storedTimestamp = 0.0;

  Settings() = default;
  // Reads the record with integer identifier id from the bundle. A missing or
  // empty record shows "No settings. Please use Packsmith.exe" (caption
  // "Error", error icon) through ui and throws LauncherError("No resource!").
  // A field reaching past the record's end throws LauncherError naming the
  // bundle's file.
  Settings(const ResourceBundle& bundle, uint16_t id, double timestamp, IWindowThread& ui);

  // The members from the stored (scrambled) bytes; source names the data in
  // the message when a field reaches past the end.
  static Settings FromStored(std::span<const uint8_t> stored, double timestamp, const std::string& source);
};

// Thrown by ReadField when the length prefix or the text reaches past the
// end of the data; FromStored adds the name of the file to the message.
class FieldPastEnd : public LauncherError {
 public:
  FieldPastEnd(size_t fieldStart, size_t needed, size_t available);
  size_t fieldStart;  // byte position of the length prefix
  size_t needed;      // bytes the field claims, prefix included
  size_t available;   // bytes left from fieldStart
};

// Reads one field at the cursor of the plain data and moves the cursor past
// it. Never reads outside data; throws FieldPastEnd instead.
std::u16string ReadField(std::span<const uint8_t> plain, size_t& cursor);

// XOR with the settings table, byte i with entry i mod 512. Its own inverse.
void Scramble(std::span<uint8_t> data);
const std::array<uint8_t, 512>& SettingsTable();

// The writer's side: the six texts as stored (switches as texts, "0" = off).
struct SettingsRecord {
  std::u16string spareText, baseUrl, shortcutName, noShortcut, spareFlag, gameExe;
};
// The scrambled record. Throws LauncherError when a text is longer than
// 65535 UTF-16 units.
std::vector<uint8_t> EncodeSettings(const SettingsRecord& record);
// The plain texts of a stored record, in stored order (packsmith show).
SettingsRecord DecodeSettings(std::span<const uint8_t> stored, const std::string& source);
