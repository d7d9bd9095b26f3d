/*
 * Fills a ResourceBundle from a deployment folder, checking the pieces against each other on the
 * way. The string table goes in first, because the language blocks and font names are read back
 * out of the bundle. The blocks found then decide which skin images must be present. Design,
 * deployment settings and icon follow, and the design's caption is handed back to the caller.
 * Faults are thrown as they are met, so the bundle keeps whatever earlier steps had put in.
 */
#include "tools/packsmith/DeploymentFolder.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Utf.h"
#include "resources/Deployment.h"
#include "resources/PngPack.h"
#include "resources/StringTable.h"
#include "tools/packsmith/FileIo.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockEntries = 18;  // every language block holds entries 0..17

std::vector<uint8_t> ReadPng(const fs::path& file) {
  std::vector<uint8_t> bytes = ReadWholeFile(file);
  // The PNG stream must span the whole file, so extra bytes after the picture are refused too.
  if (PngStreamLength(bytes) != bytes.size()) throw LauncherError(file.string() + " is not a complete PNG file");
  return bytes;
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Blocks 0, 100, 200, ... as the launcher walks them; each must be complete.
std::vector<int32_t> LanguageBases(const ResourceBundle& bundle, const fs::path& stringsFile) {
  std::vector<int32_t> bases;
  // The upper limit keeps base + 100, and the image numbers up to base + 55 formed later, within
  // int32_t.
  for (int32_t base = 0; base <= 2000000000; base += 100) {
    const auto block = LoadLanguageBlock(bundle, base);
    // The first empty block ends the walk: with blocks at 0, 100 and 300, only 0 and 100 are
    // found.
    if (block.empty()) break;
    if (block.size() < kBlockEntries)
      throw LauncherError(stringsFile.string() + ": block " + std::to_string(base) + " holds " +
                          std::to_string(block.size()) + " entries before the first empty or missing one; the " +
                          "launcher needs " + std::to_string(kBlockEntries));
    bases.push_back(base);
  }
  if (bases.empty()) throw LauncherError(stringsFile.string() + ": no language block at identifier 0");
  return bases;
}

void AddFonts(ResourceBundle& bundle, const fs::path& dir, const fs::path& stringsFile) {
  for (const std::u16string& name16 : FontResourceNames(bundle)) {
    const std::string name = Utf16ToUtf8(name16);
    // The name becomes part of a path, so it must be a plain file name that stays inside the fonts
    // folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      throw LauncherError(stringsFile.string() + ": entry 0 of a language block must read \"<font resource>|<face>\"");
    if (bundle.Find(name)) continue;  // both blocks usually name the same font
    // The resource is stored under the bare name, without the ".ttf" the file carries.
    bundle.Put(name, ReadWholeFile(dir / "fonts" / (name + ".ttf")));
  }
}

// Checks the design, collects the image files its controls name, then stores the JSON bytes
// unchanged along with the images. caption is left as it was when the design has no caption
// string.
void AddDesign(ResourceBundle& bundle, const fs::path& designDir, std::u16string& caption) {
  const fs::path jsonFile = designDir / "design.json";
  std::vector<uint8_t> json = ReadWholeFile(jsonFile);
  // The final false turns parse exceptions off; malformed text comes back as a discarded value and
  // is reported below with the file's name.
  const auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("controls") || !doc["controls"].is_array())
    throw LauncherError(jsonFile.string() + " is not a window design (a JSON object with \"controls\")");
  if (doc.contains("caption") && doc["caption"].is_string()) caption = Utf8ToUtf16(doc["caption"].get<std::string>());
  // A set, because several controls or states may name the same file, which is then read and
  // stored once.
  std::set<std::string> images;
  for (const auto& control : doc["controls"]) {
    if (!control.is_object() || !control.contains("images")) continue;
    const auto& map = control["images"];
    if (!map.is_object()) throw LauncherError(jsonFile.string() + ": \"images\" must be an object");
    for (const auto& [key, value] : map.items()) {
      // A value that is not a string becomes an empty name, so the next test rejects it as well.
      const std::string file = value.is_string() ? value.get<std::string>() : std::string();
      if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..")
        throw LauncherError(jsonFile.string() + ": image \"" + key + "\" must name a file inside the design folder");
      images.insert(file);
    }
  }
  bundle.Put(kDesignResource, std::move(json));
  for (const std::string& file : images)
    bundle.Put(std::string(kDesignImagePrefix) + file, ReadPng(designDir / file));
}

}  // namespace

std::vector<std::pair<int32_t, std::vector<uint8_t>>> ReadSkinFolder(const fs::path& dir) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> images;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw LauncherError("Cannot read the skin folder " + dir.string() + ": " + ec.message());
  for (const auto& entry : it) {
    const fs::path& file = entry.path();
    // The comparison is case-sensitive: a file ending in ".PNG" is passed over without an error.
    if (file.extension() != ".png") continue;
    const std::string stem = file.stem().string();
    int32_t number = 0;
    const auto [end, err] = std::from_chars(stem.data(), stem.data() + stem.size(), number);
    // The whole stem must be one number that fits int32_t: "-1" and "50" pass, while "50a" leaves
    // characters over and is refused.
    if (err != std::errc() || end != stem.data() + stem.size() || stem.empty() || stem.front() == '+')
      throw LauncherError(file.string() + ": a skin image is named by its number, like -1.png or 50.png");
    images.emplace_back(number, ReadPng(file));
  }
  if (images.empty()) throw LauncherError("The skin folder " + dir.string() + " holds no <number>.png images");
  // Directory order is unspecified, so sorting gives the pack a fixed order and puts equal numbers
  // side by side for the check below.
  std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < images.size(); ++i)
    if (images[i].first == images[i - 1].first)
      throw LauncherError("The skin folder " + dir.string() + " holds image " + std::to_string(images[i].first) +
                          " twice");
  return images;
}

std::u16string AddDeploymentFolder(ResourceBundle& bundle, const fs::path& dir) {
  if (!fs::is_directory(dir)) throw LauncherError("The deployment folder " + dir.string() + " does not exist");

  const fs::path stringsFile = dir / "strings.txt";
  // Must run before LanguageBases and AddFonts, which look the strings up in the bundle.
  for (auto& [id, text] : ParseStringTable(AsText(ReadWholeFile(stringsFile)), stringsFile.string()))
    bundle.PutString(id, std::move(text));
  const std::vector<int32_t> bases = LanguageBases(bundle, stringsFile);
  AddFonts(bundle, dir, stringsFile);

  const auto skin = ReadSkinFolder(dir / "skin");
  // Image -1 is needed once and 50 to 55 for each block: bases 0 and 100 require -1, 50 to 55 and
  // 150 to 155, 13 images in all. Further images in the folder are packed without complaint.
  std::vector<int32_t> needed{-1};
  for (int32_t base : bases)
    for (int32_t n = 50; n <= 55; ++n) needed.push_back(base + n);
  for (int32_t n : needed)
    if (std::none_of(skin.begin(), skin.end(), [n](const auto& image) { return image.first == n; }))
      throw LauncherError("The skin folder " + (dir / "skin").string() + " lacks image " + std::to_string(n) +
                          " (" + std::to_string(n) + ".png), which the window shows");
  bundle.Put(kPackResourceId, BuildPngPack(skin));

  std::u16string caption;
  AddDesign(bundle, dir / "design", caption);

  const fs::path deploymentFile = dir / "deployment.json";
  std::vector<uint8_t> deployment = ReadWholeFile(deploymentFile);
  // Called for its checks alone; the result is dropped and the file's own bytes are stored.
  ParseDeployment(AsText(deployment), deploymentFile.string());
  bundle.Put(kDeploymentResource, std::move(deployment));

  bundle.Put(kIconResource, ReadPng(dir / "icon.png"));
  return caption;
}
