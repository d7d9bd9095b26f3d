/*
 * Prints what a launcher carries, section by section, for a person to check. RunShow reads the
 * bundle from the file and passes it to one function per section. Each prints its findings and
 * returns false when its part is damaged, or missing where the launcher needs it, and one false is
 * enough for exit code 1. A damaged section does not stop the ones after it, since its
 * LauncherError is caught and printed in place.
 */
#include <cstdio>
#include <string>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Bundle.h"
#include "resources/Deployment.h"
#include "resources/PngPack.h"
#include "resources/LauncherName.h"
#include "resources/Settings.h"
#include "tools/packsmith/CaCertFiles.h"
#include "tools/packsmith/Commands.h"
#include "tools/packsmith/ManifestKeyFiles.h"

namespace {

// One line per value: control characters are written as escapes.
std::string Printable(const std::u16string& text) {
  std::string out;
  // Works on UTF-8 bytes. The cast to unsigned char matters where char is signed: bytes from 0x80
  // up would be negative, count as below 0x20 and be escaped, breaking non-ASCII text. Byte 0x1B
  // comes out as the four characters \x1B.
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else out += c;
  }
  return out;
}

void Line(const std::string& name, const std::string& value) { std::printf("%s: %s\n", name.c_str(), value.c_str()); }

// Stored text other than "0" is shown as on, even when it is empty, with the raw text printed
// beside it.
std::string Switch(const std::u16string& stored) {
  return Printable(stored) + (stored == u"0" ? " (off)" : " (on)");
}

bool ShowSettings(const ResourceBundle& bundle, const std::string& file) {
  const std::vector<uint8_t>* stored = bundle.Find(kSettingsResourceId);
  // An empty resource counts as no settings, the same as a missing one.
  if (stored == nullptr || stored->empty()) {
    std::printf("settings: none (the launcher shows \"No settings\" and exits)\n");
    return false;
  }
  try {
    const SettingsRecord r = DecodeSettings(*stored, file);
    Line("spareText", Printable(r.spareText));
    Line("baseUrl", Printable(r.baseUrl));
    Line("shortcutName", Printable(r.shortcutName));
    Line("noShortcut", Switch(r.noShortcut));
    Line("spareFlag", Switch(r.spareFlag));
    Line("gameExe", Printable(r.gameExe));
    Line("launcher name (publish --self uses it)", LauncherName(bundle).value_or("none recorded"));
    return true;
  } catch (const LauncherError& e) {
    std::printf("settings: DAMAGED: %s\n", e.what());
    return false;
  }
}

bool ShowPack(const ResourceBundle& bundle) {
  const std::vector<uint8_t>* stored = bundle.Find(kPackResourceId);
  if (stored == nullptr) {
    std::printf("skin pack: none (the launcher exits with code 1)\n");
    return false;
  }
  TPngPack pack;
  if (!pack.LoadFromBytes(*stored)) {
    std::printf("skin pack: REFUSED: the SHA-1 trailer does not match or the table is malformed "
                "(the launcher exits with code 1)\n");
    return false;
  }
  std::string numbers;
  // A number that the index holds twice is listed twice here, while RunUnpack writes it once.
  for (const TEntry& e : pack.Index()) numbers += " " + std::to_string(e.Number);
  std::printf("skin pack: SHA-1 ok, %zu images (last table entry first):%s\n", pack.Index().size(), numbers.c_str());
  return true;
}

// Written to both streams, so that the warning is still seen when standard output goes to a file.
void Warn(const char* name, const char* what) {
  std::printf("WARNING: %s is on: %s\n", name, what);
  std::fprintf(stderr, "WARNING: %s is on: %s\n", name, what);
}

bool ShowDeployment(const ResourceBundle& bundle) {
  DeploymentSettings d;
  try {
    d = LoadDeployment(bundle);
  } catch (const LauncherError& e) {
    std::printf("deployment: DAMAGED: %s\n", e.what());
    return false;
  }
  // A missing deployment is not a failure: the lines below then show what LoadDeployment returned
  // without one.
  if (bundle.Find(kDeploymentResource) == nullptr) std::printf("deployment: none (no links, TLS checks on)\n");
  Line("WebsiteBtn", Printable(d.WebsiteBtn));
  Line("AccountBtn", Printable(d.AccountBtn));
  Line("DonateBtn", Printable(d.DonateBtn));
  Line("DiscordBtn", Printable(d.DiscordBtn));
  Line("FbBtn", Printable(d.FbBtn));
  Line("ForumBtn", Printable(d.ForumBtn));
  Line("noPeerCheck", d.noPeerCheck ? "true" : "false");
  Line("noHostCheck", d.noHostCheck ? "true" : "false");
  Line("network.connectTimeout", std::to_string(d.connectTimeout) + " s");
  Line("network.lowSpeedLimit", std::to_string(d.lowSpeedLimit) + " B/s");
  Line("network.lowSpeedTime", std::to_string(d.lowSpeedTime) + " s");
  Line("network.maxBytesPerSecond",
       d.maxBytesPerSecond == 0 ? "0 (no limit)" : std::to_string(d.maxBytesPerSecond) + " B/s");
  if (d.mirrors.empty()) Line("mirrors", "none");
  // Mirrors are kept as UTF-8 while Printable takes UTF-16, hence the conversion.
  for (const std::string& m : d.mirrors) Line("mirror", Printable(Utf8ToUtf16(m)));
  if (d.noPeerCheck) Warn("noPeerCheck", "the launcher does not verify the update server's certificate");
  if (d.noHostCheck) Warn("noHostCheck", "the launcher does not verify the update server's host name");
  return true;
}

}  // namespace

int RunShow(const std::vector<std::string>& args) {
  if (args.size() != 1) throw LauncherError("show: expected <launcher>");
  const ResourceBundle bundle = ResourceBundle::FromFile(args[0]);
  if (bundle.empty()) {
    std::printf("%s carries no resources\n", args[0].c_str());
    return 1;
  }
  bool ok = ShowSettings(bundle, args[0]);
  std::printf("resources:\n");
  for (const auto& [id, data] : bundle.Ids()) std::printf("  id %d: %zu bytes\n", id, data.size());
  for (const auto& [name, data] : bundle.Names()) std::printf("  name %s: %zu bytes\n", name.c_str(), data->size());
  // The size counts UTF-8 bytes, not characters: a single "é" gives 2.
  for (const auto& [id, text] : bundle.Strings())
    std::printf("  string %d: %zu bytes: %s\n", id, Utf16ToUtf8(text).size(), Printable(text).c_str());
  // The call stands before "&& ok" on purpose: with ok first, an earlier failure would
  // short-circuit and this section would not be printed.
  ok = ShowPack(bundle) && ok;
  ok = ShowDeployment(bundle) && ok;
  ok = ShowCaCertificates(bundle) && ok;
  ok = ShowManifestKeys(bundle) && ok;
  return ok ? 0 : 1;
}
