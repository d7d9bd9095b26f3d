/*
 * Turns the design's JSON into a WindowDesign, stopping at the first fault with an error that
 * names the source and the key. LoadDesign takes the JSON and the images from the bundle and hands
 * both to ParseDesign, which walks the window's properties and then each control through Reader's
 * typed getters. The result owns its strings and image bytes, so it doesn't depend on the JSON
 * text or the bundle afterwards.
 */
#include "skin/Design.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "platform/Error.h"
#include "resources/Bundle.h"

namespace {

using nlohmann::json;

// Typed access to JSON objects: an absent key gives the fallback, while a key of the wrong type
// throws. The where argument is the path put in front of the key in messages, such as
// "window.font".
class Reader {
 public:
  explicit Reader(const std::string& source) : source_(source) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw LauncherError("Invalid window design " + source_ + ": " + what);
  }

  // A key holding JSON null counts as present, so the typed getters reject it instead of using
  // their fallback.
  const json* Value(const json& o, const char* key) const {
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
  }
  int64_t Int64(const json& o, const char* key, int64_t fallback, const std::string& where) const {
    const json* v = Value(o, key);
    if (!v) return fallback;
    if (!v->is_number()) Fail(where + "." + key + " is not a number");
    if (v->is_number_float()) {
      const double d = v->get<double>();
      // Converting a double outside the int64_t range is undefined, so the limit sits just under
      // 2^63, about 9.22e18. The negated test also catches NaN. Fractions that pass are truncated,
      // 1.9 to 1.
      if (!(d >= -9.2e18 && d <= 9.2e18)) Fail(where + "." + key + " is out of range");
      return static_cast<int64_t>(d);
    }
    // The parser stores non-negative integers as unsigned, and one above the int64_t maximum would
    // come out of get<int64_t> as a negative number.
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      Fail(where + "." + key + " is out of range");
    return v->get<int64_t>();
  }
  // Reads in 64 bits first so that a value too big for int is reported rather than cut.
  int Int(const json& o, const char* key, int fallback, const std::string& where) const {
    const int64_t v = Int64(o, key, fallback, where);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      Fail(where + "." + key + " is out of range");
    return static_cast<int>(v);
  }
  int Required(const json& o, const char* key, const std::string& where) const {
    // Checked apart from Int, whose fallback can't be told from a real 0.
    if (!Value(o, key)) Fail(where + " has no " + key);
    return Int(o, key, 0, where);
  }
  bool Bool(const json& o, const char* key, bool fallback, const std::string& where) const {
    const json* v = Value(o, key);
    if (!v) return fallback;
    if (!v->is_boolean()) Fail(where + "." + key + " is not true or false");
    return v->get<bool>();
  }
  std::string Str(const json& o, const char* key, const std::string& where) const {
    const json* v = Value(o, key);
    if (!v) return {};
    if (!v->is_string()) Fail(where + "." + key + " is not a text");
    return v->get<std::string>();
  }
  FontDesign Font(const json& o, const std::string& where) const {
    FontDesign f;
    f.name = Str(o, "name", where);
    f.height = Int(o, "height", 0, where);
    // A missing colour reads as an empty text, which ParseColour turns into nullopt, as it does a
    // colour name.
    f.color = ParseColour(Str(o, "color", where));
    f.quality = Str(o, "quality", where);
    return f;
  }

 private:
  std::string source_;
};

// The accepted keys of a control's images object; any other key fails the load, so a new image
// kind must be added here as well.
const char* const kImageKeys[] = {"picture", "over", "down", "up", "dis", "background", "bar", "peak", "decoration"};
const char* const kClasses[] = {"TImage", "TImgBtn", "TALProgressBar", "TLabel", "TPanel"};

}  // namespace

// An exact, case-sensitive match; with duplicate names the first control wins. The pointer goes
// into controls and stops being valid when that vector is changed or destroyed.
const ControlDesign* WindowDesign::Find(std::string_view name) const {
  for (const ControlDesign& c : controls)
    if (c.name == name) return &c;
  return nullptr;
}

std::optional<uint32_t> ParseColour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t v = 0;
  for (char c : text.substr(1)) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: "1e" gives 1, then 1 * 16 + 14 = 30, so
    // "#1e90ff" ends as 0x1E90FF.
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

WindowDesign ParseDesign(std::string_view text, const DesignImageSource& imageData, const std::string& source) {
  const Reader r(source);
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Fail doesn't return, so the code below runs only with a parsed root. It also turns the JSON
    // library's exception into the LauncherError that callers expect.
    r.Fail(e.what());
  }
  if (!root.is_object()) r.Fail("not a JSON object");

  WindowDesign d;
  d.caption = r.Str(root, "caption", "window");
  d.width = r.Required(root, "width", "window");
  d.height = r.Required(root, "height", "window");
  d.color = r.Str(root, "color", "window");
  // A font that isn't an object is skipped, not reported, and leaves the default FontDesign.
  if (const json* font = r.Value(root, "font"); font && font->is_object()) d.font = r.Font(*font, "window.font");
  const json* controls = r.Value(root, "controls");
  if (!controls || !controls->is_array()) r.Fail("window has no controls list");

  for (const json& o : *controls) {
    if (!o.is_object()) r.Fail("a control is not a JSON object");
    ControlDesign c;
    c.name = r.Str(o, "name", "control");
    // Checked before the other keys because the name opens their error messages.
    if (c.name.empty()) r.Fail("a control has no name");
    const std::string& w = c.name;
    c.cls = r.Str(o, "class", w);
    if (std::find(std::begin(kClasses), std::end(kClasses), c.cls) == std::end(kClasses))
      r.Fail(w + " has the unknown class \"" + c.cls + "\"");
    c.left = r.Required(o, "left", w);
    c.top = r.Required(o, "top", w);
    c.width = r.Required(o, "width", w);
    c.height = r.Required(o, "height", w);
    c.tag = r.Int(o, "tag", 0, w);
    c.visible = r.Bool(o, "visible", true, w);
    c.enabled = r.Bool(o, "enabled", true, w);
    c.autoSize = r.Bool(o, "autoSize", false, w);
    c.caption = r.Str(o, "caption", w);
    c.onClick = r.Str(o, "onClick", w);
    c.alignment = r.Str(o, "alignment", w);
    c.biDiMode = r.Str(o, "biDiMode", w);
    if (const json* font = r.Value(o, "font"); font && font->is_object()) c.font = r.Font(*font, w + ".font");
    c.min = r.Int64(o, "min", 0, w);
    c.max = r.Int64(o, "max", 100, w);
    c.position = r.Int64(o, "position", 0, w);
    c.peakOffsetX = r.Int(o, "peakOffsetX", 0, w);
    c.peakOffsetY = r.Int(o, "peakOffsetY", 0, w);
    c.decorationOffsetX = r.Int(o, "decorationOffsetX", 0, w);
    c.decorationOffsetY = r.Int(o, "decorationOffsetY", 0, w);
    c.direction = r.Int(o, "direction", 0, w);
    // These are the four BarDirection values, in the same numbering.
    if (c.direction < 0 || c.direction > 3) r.Fail(w + ".direction is not 0..3");
    const int frames = r.Int(o, "framesCount", 1, w);
    const int interval = r.Int(o, "interval", 1000, w);
    // Must come before the casts below, where -1 would become 4294967295. Zero passes for both.
    if (frames < 0 || interval < 0) r.Fail(w + " has a negative framesCount or interval");
    c.framesCount = static_cast<uint32_t>(frames);
    c.interval = static_cast<uint32_t>(interval);
    if (const json* images = r.Value(o, "images")) {
      if (!images->is_object()) r.Fail(w + ".images is not a JSON object");
      for (const auto& [key, file] : images->items()) {
        if (std::find(std::begin(kImageKeys), std::end(kImageKeys), key) == std::end(kImageKeys))
          r.Fail(w + ".images has the unknown key \"" + key + "\"");
        if (!file.is_string()) r.Fail(w + ".images." + key + " is not a file name");
        const std::string name = file.get<std::string>();
        // Each image is fetched while parsing, so a missing one fails the whole design here and
        // not later when it is drawn.
        std::optional<std::vector<uint8_t>> data = imageData(name);
        if (!data) r.Fail(w + ".images." + key + ": no image \"" + name + "\"");
        c.images[key] = std::move(*data);
      }
    }
    // The move comes last because w refers to c.name, which is emptied or left unspecified by it.
    d.controls.push_back(std::move(c));
  }
  return d;
}

WindowDesign LoadDesign(const ResourceBundle& bundle) {
  const std::string source = bundle.Path().string();
  const std::vector<uint8_t>* json = bundle.Find(kDesignResource);
  if (!json) throw LauncherError("No window design (DESIGN) in " + source);
  // Views the bundle's bytes without copying; they need to live only until ParseDesign returns.
  return ParseDesign(
      std::string_view(reinterpret_cast<const char*>(json->data()), json->size()),
      [&bundle](const std::string& file) -> std::optional<std::vector<uint8_t>> {
        const std::vector<uint8_t>* data = bundle.Find(std::string(kDesignImagePrefix) + file);
        if (!data) return std::nullopt;
        // Copies the bytes, since the pointer belongs to the bundle and the design may outlive it.
        return *data;
      },
      "DESIGN in " + source);
}
