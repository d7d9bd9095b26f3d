#pragma once
// The image button's frame strips: a vertical strip of FramesCount blocks of
// the button's size, block 0 the first frame and every later block the
// colour differences (XOR) to the frame before, all frames with block 0's
// alpha.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skin/Image.h"

// Whether PNG data is truecolour with 8-bit samples (colour type 2 or 6),
// read from its IHDR chunk: only such a strip carries three colour bytes
// per pixel with the alpha apart.
bool IsTruecolour8Png(std::span<const uint8_t> png);

// The width and height in a PNG's IHDR chunk; nothing for data that is no
// PNG.
struct PngDimensions {
  int width = 0, height = 0;
};
std::optional<PngDimensions> PngSize(std::span<const uint8_t> png);

// What preprocess makes of a state picture for a button of w x h.
enum class StripVerdict {
  NoFrames,  // no picture, exactly the button's size, or not a PNG: the face is the picture itself
  Frames,    // a strip of FramesCount blocks: decode it
  Mismatch,  // a PNG of another size (or not truecolour): the message below, no frames
};
struct StripPicture {
  int width = 0, height = 0;  // 0 x 0: no picture
  bool isPng = false;
  bool truecolour = false;
};
StripVerdict JudgeStrip(const StripPicture& picture, int w, int h, uint32_t framesCount);

// The FramesCount frames of a strip judged Frames (frame k = frame k-1 with
// its colour bytes XORed with block k's; alpha of block 0).
std::vector<RgbaImage> DecodeFrames(const RgbaImage& strip, int w, int h, uint32_t framesCount);

// The message of a mismatched picture: its text names the button, its
// caption gives the picture's size against the button's strip size.
struct StripMessage {
  std::u16string text, caption;
};
StripMessage MismatchMessage(const std::string& buttonName, const StripPicture& picture, int w, int h,
                             uint32_t framesCount);

// Whether a picture of pw x ph is a strip of framesCount (2 or more) frames
// of w x h: the language switch shows such a normal face cut to its first
// frame, since whole it would size the button to the strip.
bool IsMultiFrameStrip(int pw, int ph, int w, int h, uint32_t framesCount);
