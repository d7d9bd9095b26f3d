/*
 * Turns a bundle's resources into one DeploymentSettings value, keeping the defaults for settings
 * that are absent and throwing LauncherError for those it refuses. LoadDeployment runs
 * ParseDeployment first, because its result replaces the whole object; manifest keys, CA
 * certificates and the list binding are filled in afterwards. ParseDeployment checks the names and
 * types of the JSON keys and leaves each mirror address to MirrorProblem. EncodeListBinding writes
 * the small text that ParseListBinding reads back.
 */
#include "resources/Deployment.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>
#include <tuple>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"

namespace {

// The keys each object may hold. A key the launcher does not know is refused
// by name: a misspelt setting would otherwise be silently left at its default.
const std::set<std::string_view> kTopKeys = {"links", "noPeerCheck", "noHostCheck", "network", "mirrors", "gameName"};
// Must agree with the slots in ParseDeployment: a key named only here would be accepted and
// ignored, one named only there would be refused as unknown.
const std::set<std::string_view> kLinkKeys = {"WebsiteBtn", "AccountBtn", "DonateBtn", "DiscordBtn", "FbBtn", "ForumBtn"};
// The same holds for these keys and the limits table together with the maxBytesPerSecond block.
const std::set<std::string_view> kNetworkKeys = {"connectTimeout", "lowSpeedLimit", "lowSpeedTime", "maxBytesPerSecond"};

// "line L, column C (byte B)" of the byte at offset in text; columns count
// bytes, from 1.
std::string Position(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) + " (byte " +
         std::to_string(offset + 1) + ")";
}

nlohmann::json ParseJson(std::string_view text, const std::string& source) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts the characters read up to and including the one that
    // failed; the library's own text repeats its position in its own words.
    std::string what = e.what();
    // The library's message has its error id and position before the first ": "; only the reason
    // after it is kept.
    if (const size_t at = what.find(": "); at != std::string::npos) what = what.substr(at + 2);
    throw LauncherError("Invalid deployment settings in " + source + ": JSON syntax error at " +
                        Position(text, e.byte == 0 ? 0 : e.byte - 1) + ": " + what);
  }
}

}  // namespace

// Works on a fresh object and throws at the first problem, so a caller gets a complete result or
// none.
DeploymentSettings ParseDeployment(std::string_view text, const std::string& source) {
  using nlohmann::json;
  const json doc = ParseJson(text, source);
  if (!doc.is_object()) throw LauncherError("Invalid deployment settings in " + source + ": not a JSON object");
  DeploymentSettings d;
  // Always throws, which is why the code after each type check can read the value without another
  // test.
  auto wrong = [&](const std::string& key, const char* kind) {
    throw LauncherError("Invalid deployment settings in " + source + ": \"" + key + "\" must be " + kind);
  };
  // prefix gives the path of a nested key, so a misspelt one is reported as "links.X" and not just
  // "X".
  auto onlyKnown = [&](const json& object, const std::set<std::string_view>& known, const std::string& prefix) {
    for (const auto& [key, value] : object.items())
      if (!known.contains(key))
        throw LauncherError("Invalid deployment settings in " + source + ": unknown key \"" + prefix + key + "\"");
  };
  onlyKnown(doc, kTopKeys, "");
  if (const auto links = doc.find("links"); links != doc.end()) {
    if (!links->is_object()) wrong("links", "an object");
    onlyKnown(*links, kLinkKeys, "links.");
    const std::pair<const char*, std::u16string*> slots[] = {
        {"WebsiteBtn", &d.WebsiteBtn}, {"AccountBtn", &d.AccountBtn}, {"DonateBtn", &d.DonateBtn},
        {"DiscordBtn", &d.DiscordBtn}, {"FbBtn", &d.FbBtn},           {"ForumBtn", &d.ForumBtn}};
    for (const auto& [key, slot] : slots) {
      const auto it = links->find(key);
      // A missing key leaves the default; a key set to null is present and fails the type check.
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
  if (const auto name = doc.find("gameName"); name != doc.end()) {
    if (!name->is_string()) wrong("gameName", "a text");
    const std::u16string text = Utf8ToUtf16(name->get_ref<const std::string&>());
    // The length limit counts UTF-16 units, so a character outside the basic plane takes two of
    // the 100. The limit is checked on the converted text, not on its UTF-8 bytes.
    const bool control = std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
    if (text.empty() || text.size() > 100 || control)
      wrong("gameName", "a name of 1 to 100 characters without control characters");
    d.gameName = text;
  }
  if (const auto net = doc.find("network"); net != doc.end()) {
    if (!net->is_object()) wrong("network", "an object");
    onlyKnown(*net, kNetworkKeys, "network.");
    // Each upper bound fits a 32-bit long, which is what long is on Windows, so the cast below
    // loses nothing.
    const std::tuple<const char*, long*, long, long> limits[] = {{"connectTimeout", &d.connectTimeout, 1, 3600},
                                                               {"lowSpeedLimit", &d.lowSpeedLimit, 1, 1 << 30},
                                                               {"lowSpeedTime", &d.lowSpeedTime, 1, 3600}};
    for (const auto& [key, slot, low, high] : limits) {
      const auto it = net->find(key);
      if (it == net->end()) continue;
      const std::string name = std::string("network.") + key;
      // A number written with a fraction or exponent, such as 30.0, is not an integer here and is
      // refused.
      if (!it->is_number_integer()) wrong(name, "a whole number");
      // An unsigned value above the range of long long turns negative in this conversion and then
      // fails the lower bound.
      const long long v = it->get<long long>();
      if (v < low || v > high) wrong(name, ("between " + std::to_string(low) + " and " + std::to_string(high)).c_str());
      *slot = static_cast<long>(v);
    }
    if (const auto it = net->find("maxBytesPerSecond"); it != net->end()) {
      if (!it->is_number_integer()) wrong("network.maxBytesPerSecond", "a whole number");
      const long long v = it->get<long long>();
      // Zero is accepted here, unlike in the three limits above.
      if (v < 0 || v > kMaxBytesPerSecondLimit)
        wrong("network.maxBytesPerSecond", ("between 0 and " + std::to_string(kMaxBytesPerSecondLimit)).c_str());
      d.maxBytesPerSecond = v;
    }
  }
  if (const auto mirrors = doc.find("mirrors"); mirrors != doc.end()) {
    if (!mirrors->is_array()) wrong("mirrors", "a list of addresses");
    // The count is checked before any address is looked at. Accepted addresses keep their order,
    // and repeated ones are kept too.
    if (mirrors->size() > kMaxMirrors) wrong("mirrors", ("at most " + std::to_string(kMaxMirrors) + " addresses").c_str());
    for (const auto& m : *mirrors) {
      if (!m.is_string()) wrong("mirrors", "a list of addresses");
      const std::string& address = m.get_ref<const std::string&>();
      if (const std::string problem = MirrorProblem(address); !problem.empty())
        throw LauncherError("Invalid deployment settings in " + source + ": mirror \"" + address + "\" " + problem);
      d.mirrors.push_back(address);
    }
  }
  return d;
}

std::string MirrorProblem(std::string_view address) {
  if (address.size() > kMaxMirrorLength) return "is longer than " + std::to_string(kMaxMirrorLength) + " bytes";
  if (!address.starts_with("http://") && !address.starts_with("https://")) return "must start with http:// or https://";
  if (!address.ends_with("/")) return "must end with \"/\"";
  // Where char is signed, a byte from 0x80 up is negative and would count as a control character
  // without the cast; such bytes are let through.
  for (const char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "holds a space or a control character";
  return {};
}

DeploymentSettings LoadDeployment(const ResourceBundle& bundle) {
  DeploymentSettings d;
  if (const std::vector<uint8_t>* data = bundle.Find(kDeploymentResource)) {
    const std::string source =
        "the DEPLOYMENT resource of " + (bundle.Path().empty() ? std::string("the bundle") : bundle.Path().string());
    // This assignment replaces all of d, so it has to come before the steps that set single
    // fields.
    d = ParseDeployment(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), source);
  }
  d.manifestKeys = LoadManifestKeys(bundle);
  if (const std::vector<uint8_t>* pem = bundle.Find(kCaCertificatesResource)) {
    // packsmith checked every certificate; a resource that is not even PEM
    // was damaged since, and a launcher must not quietly trust less or more.
    const std::string text(pem->begin(), pem->end());
    // Looks only at the size and at the presence of one certificate header; the certificates
    // themselves are not decoded here.
    if (pem->size() > kMaxCaCertificatesBytes || text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      throw LauncherError("Invalid CA certificates in the " + std::string(kCaCertificatesResource) + " resource of " +
                          (bundle.Path().empty() ? std::string("the bundle") : bundle.Path().string()));
    d.caCertificates = text;
  }
  // Writes its two fields straight into d; without the resource both keep their defaults.
  if (const std::vector<uint8_t>* binding = bundle.Find(kListBindingResource))
    ParseListBinding(*binding, "the " + std::string(kListBindingResource) + " resource of " +
                                   (bundle.Path().empty() ? std::string("the bundle") : bundle.Path().string()),
                     d);
  return d;
}

// Plain ASCII ranges make the answer independent of the locale. A newline is not allowed, so a
// name that passes cannot break the line format of the list binding.
bool IsDeploymentName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxDeploymentNameBytes &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
         });
}

// The name is not checked here: ParseListBinding accepts only an empty one or one that passes
// IsDeploymentName. For "main" and 7 the two lines are name=main and minimum=7, each ending in a
// newline.
std::vector<uint8_t> EncodeListBinding(const std::string& name, uint64_t minimum) {
  const std::string text = "name=" + name + "\nminimum=" + std::to_string(minimum) + "\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

void ParseListBinding(std::span<const uint8_t> data, const std::string& source, DeploymentSettings& d) {
  const std::string text(data.begin(), data.end());
  const size_t nameEnd = text.find('\n');
  const std::string minimumLine = nameEnd == std::string::npos ? std::string() : text.substr(nameEnd + 1);
  const std::string name = nameEnd == std::string::npos ? std::string() : text.substr(0, nameEnd);
  // "minimum=" and the newline take 9 characters, so the sizes allow 1 to 19 digits, and 19 digits
  // fit in 64 bits, so stoull cannot overflow. A third line fails because its newline is not a
  // digit. The size tests come first, as the digit range needs at least 9 characters.
  const bool ok = name.rfind("name=", 0) == 0 && (name.size() == 5 || IsDeploymentName(name.substr(5))) &&
                  minimumLine.rfind("minimum=", 0) == 0 && minimumLine.size() > 9 && minimumLine.size() <= 28 &&
                  minimumLine.back() == '\n' &&
                  std::all_of(minimumLine.begin() + 8, minimumLine.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
  if (!ok) throw LauncherError("Invalid list binding in " + source);
  // Reached only after the whole text has passed, so a refused binding leaves d unchanged.
  d.deploymentName = name.substr(5);
  d.minListVersion = std::stoull(minimumLine.substr(8));
}

std::u16string GameName(const ResourceBundle& bundle) {
  try {
    return LoadDeployment(bundle).gameName;
  } catch (const LauncherError&) {
    // Damage in any of the resources LoadDeployment checks leads here, even when the gameName
    // setting itself is fine; the caller gets the default name instead of an error.
    return DeploymentSettings().gameName;
  }
}
