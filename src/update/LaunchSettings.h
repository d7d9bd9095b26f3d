#pragma once
// The process-wide settings of the running launcher.
#include <string>

#include "platform/FrontEnd.h"
#include "resources/Bundle.h"
#include "resources/Settings.h"

// Empty texts, false switches and timestamp 0.0 until LoadSettings has run.
// Its storedTimestamp is the value whose address every update worker gets.
extern Settings launcherSettings;

// Fills launcherSettings from the bundle's settings record, then takes the
// stored timestamp from the state file (launcherFolder + folder part of
// gameExe + "data.dat") when that file exists. launcherFolder ends with "/".
// Returns true; every failure throws LauncherError after any message box
// ("No resource!" for a missing record, a message naming the state file
// when it cannot be read). The front end shows the error and exits with 1.
bool LoadSettings(const ResourceBundle& bundle, const std::string& launcherFolder, IWindowThread& ui);
