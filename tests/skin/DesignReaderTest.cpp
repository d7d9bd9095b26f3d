// The window design reader: defaults, values and what it refuses.
#include <gtest/gtest.h>

#include "platform/Error.h"
#include "skin/Design.h"

namespace {

// The lambda plays the image folder: only a.png exists, and nullopt stands for a file that can't
// be found. Its three bytes are no real picture, so the reader has to hand them on undecoded.
WindowDesign Parse(const std::string& json) {
  return ParseDesign(json,
                     [](const std::string& file) -> std::optional<std::vector<uint8_t>> {
                       if (file == "a.png") return std::vector<uint8_t>{'p', 'n', 'g'};
                       return std::nullopt;
                     },
                     "test.json");
}

TEST(DesignReader, DefaultsAndValues) {
  // The button leaves out tag, visible and autoSize to show their defaults. The progress bar's max
  // is beyond 32 bits and must come through whole.
  const WindowDesign d = Parse(R"({"caption": "K", "width": 10, "height": 20, "font": {"name": "Tahoma", "height": -11},
    "controls": [
      {"name": "b", "class": "TImgBtn", "left": 1, "top": 2, "width": 3, "height": 4, "framesCount": 48,
       "interval": 30, "enabled": false, "images": {"up": "a.png"}, "onClick": "StartBtnClick"},
      {"name": "l", "class": "TLabel", "left": 0, "top": 0, "width": 5, "height": 5, "alignment": "right",
       "font": {"name": "Cambria", "height": -15, "color": "#887e68"}},
      {"name": "p", "class": "TALProgressBar", "left": 0, "top": 0, "width": 5, "height": 5, "max": 8000000000,
       "peakOffsetX": -1, "direction": 3}]})");
  // Stops the test here on a wrong count, as the lines below index the controls.
  ASSERT_EQ(d.controls.size(), 3u);
  const ControlDesign& b = d.controls[0];
  EXPECT_EQ(b.tag, 0);
  EXPECT_TRUE(b.visible);
  EXPECT_FALSE(b.enabled);
  EXPECT_FALSE(b.autoSize);
  EXPECT_EQ(b.framesCount, 48u);
  EXPECT_EQ(b.interval, 30u);
  EXPECT_EQ(b.onClick, "StartBtnClick");
  EXPECT_EQ(*b.Image("up"), (std::vector<uint8_t>{'p', 'n', 'g'}));
  // An image the design doesn't mention is null; one it names but whose file is missing is
  // refused, as the next test shows.
  EXPECT_EQ(b.Image("down"), nullptr);
  EXPECT_EQ(d.controls[1].font->color, 0x887e68u);
  // Font heights are negative in the design, and PixelSize drops the sign: -15 gives 15.
  EXPECT_EQ(d.controls[1].font->PixelSize(), 15);
  EXPECT_EQ(d.font.PixelSize(), 11);
  EXPECT_EQ(d.controls[2].max, 8000000000LL);
  EXPECT_EQ(d.controls[2].direction, 3);
  EXPECT_EQ(d.controls[2].peakOffsetX, -1);
  // The result points into d.controls, so it is valid only while that vector stays unchanged.
  EXPECT_EQ(d.Find("l"), &d.controls[1]);
  EXPECT_EQ(d.Find("x"), nullptr);
  EXPECT_EQ(ParseColour("#FFa001"), 0xFFA001u);
  // Only "#" with six hex digits, in either case, is a colour; a colour name or a stray "g" gives
  // nullopt.
  EXPECT_EQ(ParseColour("clBtnFace"), std::nullopt);
  EXPECT_EQ(ParseColour("#12345g"), std::nullopt);
}

TEST(DesignReader, RefusesWhatItCannotBuild) {
  // A valid window opening, so the cases built on it can fail only in their control. The first two
  // cases stand alone: broken JSON and a window without a height.
  const std::string head = R"({"width": 10, "height": 20, "controls": [)";
  struct Case {
    std::string json, says;
  } cases[] = {
      {"{", "test.json"},
      {R"({"width": 10, "controls": []})", "has no height"},
      {head + R"({"name": "x", "class": "TButton", "left": 0, "top": 0, "width": 1, "height": 1}]})", "TButton"},
      {head + R"({"name": "x", "class": "TLabel", "left": 0, "top": 0, "width": 1}]})", "x has no height"},
      {head + R"({"name": "x", "class": "TLabel", "left": "0", "top": 0, "width": 1, "height": 1}]})", "x.left"},
      {head + R"({"name": "x", "class": "TLabel", "left": 1e300, "top": 0, "width": 1, "height": 1}]})", "x.left"},
      {head + R"({"name": "x", "class": "TImgBtn", "left": 0, "top": 0, "width": 1, "height": 1,
                  "images": {"up": "missing.png"}}]})", "missing.png"},
      {head + R"({"name": "x", "class": "TImgBtn", "left": 0, "top": 0, "width": 1, "height": 1,
                  "images": {"sideways": "a.png"}}]})", "sideways"},
      {head + R"({"name": "x", "class": "TALProgressBar", "left": 0, "top": 0, "width": 1, "height": 1,
                  "direction": 4}]})", "direction"},
      {head + R"({"name": "x", "class": "TImgBtn", "left": 0, "top": 0, "width": 1, "height": 1,
                  "framesCount": -2}]})", "negative"},
  };
  // 1e300 is a valid JSON number but fits no integer, and "0" in quotes isn't converted. Direction
  // 4 is just past the 3 accepted above.
  for (const Case& c : cases) {
    try {
      Parse(c.json);
      // Reached only when Parse didn't throw. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const LauncherError& e) {
      // The message must name both the fault and the design it was found in.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("test.json"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
