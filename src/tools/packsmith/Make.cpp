/*
 * Builds a launcher: the command line is parsed and checked, a ResourceBundle is filled from it
 * and from the deployment folder, and the serialized bundle is appended to a copy of the input
 * executable. RunMake drives these steps in turn, and bad input ends them with a LauncherError.
 * The output is written last, after every option has been checked. Steps that build on earlier
 * ones must keep their order: the mirrors are edited into the deployment after the folder was
 * added, and the tail is made once the executable has its final length.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "resources/LauncherName.h"
#include "resources/Settings.h"
#include "tools/packsmith/CaCertFiles.h"
#include "tools/packsmith/Commands.h"
#include "tools/packsmith/DeploymentFolder.h"
#include "tools/packsmith/FileIo.h"
#include "tools/packsmith/ManifestKeyFiles.h"

namespace fs = std::filesystem;

namespace {

struct MakeOptions {
  std::string in, out;
  // Options allowed once, keyed by name with the leading "--"; one that was not given has no
  // entry.
  std::map<std::string, std::string> values;
  std::vector<std::string> manifestKeys;  // --manifest-key, repeatable
  std::vector<std::string> caCerts;       // --ca-cert, repeatable
  std::vector<std::string> mirrors;       // --mirror, repeatable
};

// Accepts "--name value" and "--name=value", split at the first "=", so --spare-text=a=b gives
// "a=b". The separate form takes the next argument whatever it looks like, even one starting with
// "--". An argument without a leading "--" is positional, and a single-value option given twice is
// refused rather than overridden.
MakeOptions ParseMakeArgs(const std::vector<std::string>& args) {
  static const char* const kKnown[] = {"--base-url",   "--game-exe",   "--shortcut",        "--no-shortcut",
                                       "--spare-flag", "--spare-text", "--deployment",      "--deployment-name",
                                       "--min-list-version"};
  MakeOptions o;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    std::string name = a, value;
    if (const size_t eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else {
      if (i + 1 == args.size()) throw LauncherError("make: " + a + " needs a value");
      value = args[++i];
    }
    if (name == "--manifest-key" || name == "--ca-cert") {
      (name == "--ca-cert" ? o.caCerts : o.manifestKeys).push_back(value);
      continue;
    }
    if (name == "--mirror") {
      o.mirrors.push_back(value);
      continue;
    }
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown))
      throw LauncherError("make: unknown option " + name);
    if (!o.values.emplace(name, value).second) throw LauncherError("make: " + name + " given twice");
  }
  if (positional.size() != 2) throw LauncherError("make: expected <launcher-in> <launcher-out>");
  o.in = positional[0];
  o.out = positional[1];
  return o;
}

// The record holds switches as text, so a missing option becomes "0", and a value other than "0"
// or "1" is an error.
std::u16string SwitchText(const MakeOptions& o, const std::string& name) {
  const auto it = o.values.find(name);
  if (it == o.values.end()) return u"0";
  if (it->second != "0" && it->second != "1") throw LauncherError("make: " + name + " takes 0 or 1, not \"" + it->second + "\"");
  return Utf8ToUtf16(it->second);
}

// The mirrors given on the command line replace those of deployment.json:
// the list a launcher carries is the one the operator typed last.
void SetMirrors(ResourceBundle& bundle, const std::vector<std::string>& mirrors) {
  for (const std::string& m : mirrors)
    if (const std::string problem = MirrorProblem(m); !problem.empty())
      throw LauncherError("make: --mirror \"" + m + "\" " + problem);
  const std::vector<uint8_t>* stored = bundle.Find(kDeploymentResource);
  // Only the mirrors key is replaced: other keys of a stored deployment are kept, and without one
  // the document starts as an empty object.
  nlohmann::json doc = stored ? nlohmann::json::parse(stored->begin(), stored->end()) : nlohmann::json::object();
  doc["mirrors"] = mirrors;
  const std::string text = doc.dump(1);
  // The result is dropped: the call stands before Put so that text it rejects by throwing is not
  // stored.
  ParseDeployment(text, "the deployment with --mirror");
  bundle.Put(kDeploymentResource, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

int RunMake(const std::vector<std::string>& args, const std::string& defaultDeployment) {
  const MakeOptions o = ParseMakeArgs(args);
  // nullopt means the option was not given, which differs from an empty value: --shortcut= stores
  // an empty name, while leaving it out falls back to the caption.
  const auto value = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = o.values.find(name);
    return it == o.values.end() ? std::nullopt : std::optional(it->second);
  };

  SettingsRecord record;
  const auto baseUrl = value("--base-url");
  if (!baseUrl || baseUrl->empty()) throw LauncherError("make: --base-url is required");
  if (baseUrl->back() != '/')
    throw LauncherError("make: the base address \"" + *baseUrl +
                        "\" must end with \"/\" (the launcher would refuse it and exit)");
  record.baseUrl = Utf8ToUtf16(*baseUrl);
  const auto gameExe = value("--game-exe");
  if (!gameExe || gameExe->empty()) throw LauncherError("make: --game-exe is required");
  // The launcher's paths use "\" between folders (its state file follows the
  // game's folder part), so a path typed with "/" is stored the same way.
  record.gameExe = Utf8ToUtf16(*gameExe);
  std::replace(record.gameExe.begin(), record.gameExe.end(), u'/', u'\\');
  record.noShortcut = SwitchText(o, "--no-shortcut");
  record.spareFlag = SwitchText(o, "--spare-flag");
  record.spareText = Utf8ToUtf16(value("--spare-text").value_or(""));

  const fs::path deployment = value("--deployment").value_or(defaultDeployment);
  ResourceBundle bundle;
  const std::u16string caption = AddDeploymentFolder(bundle, deployment);
  const auto shortcut = value("--shortcut");
  record.shortcutName = shortcut ? Utf8ToUtf16(*shortcut) : caption;
  bundle.Put(kSettingsResourceId, EncodeSettings(record));
  AddManifestKeys(bundle, o.manifestKeys);
  AddCaCertificates(bundle, o.caCerts);
  if (!o.mirrors.empty()) SetMirrors(bundle, o.mirrors);
  // Only the last part of the output path is recorded: "build/Launcher.exe" is stored as
  // "Launcher.exe".
  const std::string launcherName = PathToUtf8(PathFromUtf8(o.out).filename());
  bundle.Put(kLauncherNameResource, std::vector<uint8_t>(launcherName.begin(), launcherName.end()));
  AddListBinding(bundle, value("--deployment-name"), value("--min-list-version"), !o.manifestKeys.empty());

  std::vector<uint8_t> image = ReadWholeFile(o.in);
  if (DropCertificateTable(image))
    std::fprintf(stderr, "packsmith: %s was signed; sign %s again\n", o.in.c_str(), o.out.c_str());
  // The cut must come before Serialize, which is given the length the tail starts at. A 1000-byte
  // executable carrying a 300-byte bundle is cut to 1000, and a new 400-byte tail makes 1400
  // bytes, not 1700.
  image.resize(static_cast<size_t>(ExecutableLength(image, o.in)));  // an earlier bundle is replaced, not stacked
  const std::vector<uint8_t> tail = bundle.Serialize(image.size());
  image.insert(image.end(), tail.begin(), tail.end());

  std::error_code ec;
  // The output takes over the input's permission bits, so a launcher that could be executed still
  // can be.
  const fs::perms mode = fs::status(o.in, ec).permissions();
  if (ec) throw LauncherError("Cannot read the mode of " + o.in + ": " + ec.message());
  WriteFileAtomic(o.out, image, mode);
  std::printf("%s: %zu resources, %zu strings, %zu bytes of resources added to %zu bytes of launcher\n",
              o.out.c_str(), bundle.Ids().size() + bundle.Names().size(), bundle.Strings().size(), tail.size(),
              static_cast<size_t>(image.size() - tail.size()));
  return 0;
}
