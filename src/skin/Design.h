#pragma once
// The window design: the form's properties and every control with its
// place, tag, flags, font, colours and images, read from the bundle's DESIGN
// JSON (images under "DESIGN/<file name>"). Both windows build their
// controls from it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ResourceBundle;

struct FontDesign {
  std::string name;
  int height = 0;  // negative: the character height in pixels
  std::optional<uint32_t> color;  // 0xRRGGBB
  std::string quality;
  // The pixel height (a positive height is taken as the pixel height too);
  // 0 when the design gives none.
  int PixelSize() const { return height < 0 ? -height : height; }
};

struct ControlDesign {
  std::string name;
  std::string cls;  // TImage, TImgBtn, TALProgressBar, TLabel, TPanel
  int left = 0, top = 0, width = 0, height = 0;
  int tag = 0;
  bool visible = true, enabled = true, autoSize = false;
  std::string caption;
  std::string onClick;
  std::string alignment;  // "left" (default) or "right"
  std::string biDiMode;
  std::optional<FontDesign> font;
  // TALProgressBar
  int64_t min = 0, max = 100, position = 0;
  int peakOffsetX = 0, peakOffsetY = 0, decorationOffsetX = 0, decorationOffsetY = 0;
  int direction = 0;
  // TImgBtn
  uint32_t framesCount = 1, interval = 1000;
  // Image key ("picture", "over", "background", ...) -> PNG bytes.
  std::map<std::string, std::vector<uint8_t>> images;

  const std::vector<uint8_t>* Image(const std::string& key) const {
    const auto it = images.find(key);
    return it == images.end() ? nullptr : &it->second;
  }
};

struct WindowDesign {
  std::string caption;
  int width = 0, height = 0;
  std::string color;
  FontDesign font;
  std::vector<ControlDesign> controls;

  // The control of that name; nullptr when there is none.
  const ControlDesign* Find(std::string_view name) const;
};

using DesignImageSource = std::function<std::optional<std::vector<uint8_t>>(const std::string& file)>;

// Reads the design. imageData returns the bytes of a design image by file
// name, or nullopt when there is none. Throws LauncherError naming `source`
// for malformed JSON, a missing or mistyped key, an unknown class or a
// missing image.
WindowDesign ParseDesign(std::string_view json, const DesignImageSource& imageData, const std::string& source);
// The bundle's design; LauncherError when it has none.
WindowDesign LoadDesign(const ResourceBundle& bundle);

// "#rrggbb" as 0xRRGGBB; anything else (the system colour names) gives nullopt.
std::optional<uint32_t> ParseColour(std::string_view text);
