/*
 * Reads a PNG's header without decoding it, decides whether a picture is a button's frame strip,
 * and unpacks the strip into full frames. JudgeStrip compares sizes that the caller supplies; only
 * its Frames verdict suits DecodeFrames, while Mismatch goes with MismatchMessage. The functions
 * share no state.
 */
#include "skin/FrameStrip.h"

#include <cstdint>
#include <cstring>

#include "platform/Utf.h"

bool IsTruecolour8Png(std::span<const uint8_t> png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The last byte read is at offset 25: 8 signature bytes, 4 of chunk length, 4 of chunk type,
  // then width, height, bit depth and colour type.
  if (png.size() < 26) return false;
  if (std::memcmp(png.data(), kSignature, sizeof kSignature) != 0) return false;
  if (std::memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
  const unsigned bitDepth = png[24];
  const unsigned colourType = png[25];
  return bitDepth == 8 && (colourType == 2 || colourType == 6);
}

std::optional<PngDimensions> PngSize(std::span<const uint8_t> png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || std::memcmp(png.data(), kSignature, sizeof kSignature) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  // PNG stores its numbers with the high byte first: 00 00 01 2C is 300.
  const auto word = [&](size_t at) {
    return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  const uint32_t w = word(16), h = word(20);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return std::nullopt;
  return PngDimensions{static_cast<int>(w), static_cast<int>(h)};
}

StripVerdict JudgeStrip(const StripPicture& p, int w, int h, uint32_t framesCount) {
  if (p.width <= 0 || p.height <= 0) return StripVerdict::NoFrames;
  // Tested before the PNG check and the strip size, so a picture of exactly the button's size is a
  // plain face whatever its format or framesCount.
  if (p.width == w && p.height == h) return StripVerdict::NoFrames;
  if (!p.isPng) return StripVerdict::NoFrames;
  // Multiplied in 64 bits, since a large framesCount could wrap a 32-bit product into a height
  // that happens to match.
  const uint64_t stripHeight = uint64_t{framesCount} * static_cast<uint64_t>(h > 0 ? h : 0);
  // A palette or grey strip cannot carry colour deltas: refused like a strip
  // of the wrong size.
  if (p.truecolour && p.width == w && static_cast<uint64_t>(p.height) == stripHeight) return StripVerdict::Frames;
  return StripVerdict::Mismatch;
}

std::vector<RgbaImage> DecodeFrames(const RgbaImage& strip, int w, int h, uint32_t framesCount) {
  std::vector<RgbaImage> frames;
  // Checks the size again, because the loop below indexes strip.pixels directly and relies on
  // exactly framesCount full blocks.
  if (w <= 0 || h <= 0 || strip.width != w || static_cast<uint64_t>(strip.height) != uint64_t{framesCount} * h)
    return frames;
  frames.reserve(framesCount);
  frames.push_back(strip.Copy(0, 0, w, h));
  for (uint32_t k = 1; k < framesCount; ++k) {
    // Starts from the finished previous frame, as each block holds only differences; frames must
    // therefore be built in order.
    RgbaImage frame = frames.back();
    const size_t block = static_cast<size_t>(k) * static_cast<size_t>(h) * static_cast<size_t>(w);
    // The mask leaves alpha alone: 0xFF102030 with a delta of 0x00FF0000 becomes 0xFFEF2030.
    for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] ^= strip.pixels[block + i] & 0x00FFFFFFu;
    frames.push_back(std::move(frame));
  }
  return frames;
}

StripMessage MismatchMessage(const std::string& buttonName, const StripPicture& p, int w, int h,
                             uint32_t framesCount) {
  const uint64_t stripHeight = uint64_t{framesCount} * static_cast<uint64_t>(h > 0 ? h : 0);
  StripMessage m;
  m.text = u"Wymiarowości się nie zgadzają w \"" + Utf8ToUtf16(buttonName) + u"\".";
  // For an 80x20 button with 4 frames and an 80x60 picture this reads "80x60; 80x80".
  m.caption = Utf8ToUtf16(std::to_string(p.width) + "x" + std::to_string(p.height) + "; " + std::to_string(w) + "x" +
                          std::to_string(stripHeight));
  return m;
}

bool IsMultiFrameStrip(int pw, int ph, int w, int h, uint32_t framesCount) {
  // One frame is excluded because such a strip is just a picture of the button's own size.
  return framesCount >= 2 && pw == w && static_cast<int64_t>(ph) == int64_t{h} * framesCount;
}
