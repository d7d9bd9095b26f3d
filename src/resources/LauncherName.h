#pragma once
// The file name a branded launcher was written under (packsmith make's
// output), carried in the bundle as UTF-8 under kLauncherNameResource.
// publish --self publishes a new launcher under this name, the one players'
// launchers have, whatever the new file is called on the operator's disk.
#include <optional>
#include <string>
#include <string_view>

#include "resources/Bundle.h"

inline constexpr std::string_view kLauncherNameResource = "LAUNCHERNAME";

// The recorded name; nullopt for a launcher branded without one.
inline std::optional<std::string> LauncherName(const ResourceBundle& bundle) {
  const std::vector<uint8_t>* data = bundle.Find(kLauncherNameResource);
  if (!data || data->empty()) return std::nullopt;
  return std::string(data->begin(), data->end());
}
