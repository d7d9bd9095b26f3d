#pragma once
// Turns a deployment folder into the launcher's resources:
//   strings.txt            string table ("id<TAB>text" lines)
//   fonts/<Name>.ttf       the fonts that entry 0 of the language blocks names
//   skin/<number>.png      the skin image pack (-1, 50..55 and the same per block)
//   design/design.json     the window design, with the images it names in design/
//   deployment.json        link addresses and TLS switches
//   icon.png               the launcher's icon
// Each file is checked before it goes in; a fault is a LauncherError naming
// the file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "resources/Bundle.h"

// Adds every resource of the folder except the settings record. Returns the
// window caption of the design (the default shortcut name).
std::u16string AddDeploymentFolder(ResourceBundle& bundle, const std::filesystem::path& dir);

// The images of a skin folder, ordered by number; each file must be named
// "<number>.png" and hold one complete PNG stream.
std::vector<std::pair<int32_t, std::vector<uint8_t>>> ReadSkinFolder(const std::filesystem::path& dir);
