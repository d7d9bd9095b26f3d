/*
 * Fills the process-wide settings in two steps, the bundle's record first, because its gameExe
 * decides which folder the state file's timestamp is read from.
 */
#include "update/LaunchSettings.h"

#include "manifest/StateFile.h"

Settings launcherSettings;

bool LoadSettings(const ResourceBundle& bundle, const std::string& launcherFolder, IWindowThread& ui) {
  const Settings loaded(bundle, static_cast<uint16_t>(kSettingsResourceId), 0.0, ui);
  launcherSettings = loaded;
  const std::string path = StateFilePath(launcherFolder, launcherSettings.gameExe);
  launcherSettings.storedTimestamp = ReadStateFile(path, launcherSettings.storedTimestamp);
  return true;
}
