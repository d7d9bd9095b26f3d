#include "resources/Deployment.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"

DeploymentSettings ParseDeployment(std::string_view text, const std::string& source) {
  using nlohmann::json;
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    throw LauncherError("Invalid deployment settings in " + source + ": not a JSON object");
  DeploymentSettings d;
  auto wrong = [&](const std::string& key, const char* kind) {
    throw LauncherError("Invalid deployment settings in " + source + ": \"" + key + "\" must be " + kind);
  };
  if (const auto links = doc.find("links"); links != doc.end()) {
    if (!links->is_object()) wrong("links", "an object");
    const std::pair<const char*, std::u16string*> slots[] = {
        {"WebsiteBtn", &d.WebsiteBtn}, {"AccountBtn", &d.AccountBtn}, {"DonateBtn", &d.DonateBtn},
        {"DiscordBtn", &d.DiscordBtn}, {"FbBtn", &d.FbBtn},           {"ForumBtn", &d.ForumBtn}};
    for (const auto& [key, slot] : slots) {
      const auto it = links->find(key);
      if (it == links->end()) continue;
      if (!it->is_string()) wrong(std::string("links.") + key, "a text");
      *slot = Utf8ToUtf16(it->get_ref<const std::string&>());
    }
  }
  for (const auto& [key, slot] : {std::pair{"noPeerCheck", &d.noPeerCheck}, std::pair{"noHostCheck", &d.noHostCheck}}) {
    const auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (!it->is_boolean()) wrong(key, "true or false");
    *slot = it->get<bool>();
  }
  if (const auto net = doc.find("network"); net != doc.end()) {
    if (!net->is_object()) wrong("network", "an object");
    const std::tuple<const char*, long*, long, long> limits[] = {{"connectTimeout", &d.connectTimeout, 1, 3600},
                                                               {"lowSpeedLimit", &d.lowSpeedLimit, 1, 1 << 30},
                                                               {"lowSpeedTime", &d.lowSpeedTime, 1, 3600}};
    for (const auto& [key, slot, low, high] : limits) {
      const auto it = net->find(key);
      if (it == net->end()) continue;
      const std::string name = std::string("network.") + key;
      if (!it->is_number_integer()) wrong(name, "a whole number");
      const long long v = it->get<long long>();
      if (v < low || v > high) wrong(name, ("between " + std::to_string(low) + " and " + std::to_string(high)).c_str());
      *slot = static_cast<long>(v);
    }
  }
  return d;
}

DeploymentSettings LoadDeployment(const ResourceBundle& bundle) {
  DeploymentSettings d;
  if (const std::vector<uint8_t>* data = bundle.Find(kDeploymentResource)) {
    const std::string source =
        "the DEPLOYMENT resource of " + (bundle.Path().empty() ? std::string("the bundle") : bundle.Path().string());
    d = ParseDeployment(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), source);
  }
  d.manifestKeys = LoadManifestKeys(bundle);
  return d;
}
