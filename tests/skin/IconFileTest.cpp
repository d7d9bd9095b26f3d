// The deployment icon as a shortcut's .ico file and as window icons:
// fitting into an icon's square and the file's layout, read back field by
// field as Windows reads it.
#include <gtest/gtest.h>

#include "skin/IconFile.h"

namespace {

using namespace skin;

uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

TEST(FitIcon, AveragesCoveredPixelsWeightedByAlphaAndKeepsAspect) {
  // 4 x 2: left half red over a transparent blue pixel, right half opaque.
  RgbaImage image(4, 2, Argb(255, 0, 0, 255), true);
  image.at(0, 0) = Argb(255, 255, 0, 0);
  image.at(1, 0) = Argb(255, 255, 0, 0);
  image.at(0, 1) = Argb(255, 255, 0, 0);
  image.at(1, 1) = Argb(0, 0, 0, 255);  // transparent: no colour of its own
  const RgbaImage two = FitIcon(image, 2);
  ASSERT_EQ(two.width, 2);
  ASSERT_EQ(two.height, 2);
  // The wide image fills one row, centred (row 0 of a 2 x 1 fit: offset 0).
  EXPECT_EQ(two.at(0, 0), Argb(191, 255, 0, 0));  // 3 red + 1 clear: red, alpha 3/4
  EXPECT_EQ(two.at(1, 0), Argb(255, 0, 0, 255));
  EXPECT_EQ(two.at(0, 1), 0u);
  EXPECT_EQ(two.at(1, 1), 0u);
  // Upscaling repeats pixels; a null image stays null.
  const RgbaImage big = FitIcon(RgbaImage(1, 1, Argb(255, 1, 2, 3), true), 3);
  for (uint32_t p : big.pixels) EXPECT_EQ(p, Argb(255, 1, 2, 3));
  EXPECT_TRUE(FitIcon(RgbaImage(), 16).null());
}

TEST(IcoFile, DirectoryAndBitmapsAsWindowsReadsThem) {
  RgbaImage small(2, 2, Argb(255, 10, 20, 30), true);
  small.at(1, 0) = Argb(0, 0, 0, 0);  // top right transparent
  const RgbaImage big(256, 256, Argb(128, 1, 2, 3), true);
  const RgbaImage images[] = {small, big};
  const std::vector<uint8_t> ico = IcoFile(images);
  ASSERT_EQ(U16(ico, 0), 0u);
  ASSERT_EQ(U16(ico, 2), 1u);  // icon, not cursor
  ASSERT_EQ(U16(ico, 4), 2u);
  // Entry 0: 2 x 2; entry 1: 256 written as 0.
  EXPECT_EQ(ico[6], 2);
  EXPECT_EQ(ico[22], 0);
  EXPECT_EQ(ico[23], 0);
  const size_t bytes0 = U32(ico, 6 + 8), at0 = U32(ico, 6 + 12);
  const size_t bytes1 = U32(ico, 22 + 8), at1 = U32(ico, 22 + 12);
  EXPECT_EQ(at0, 6u + 32u);
  EXPECT_EQ(at1, at0 + bytes0);
  EXPECT_EQ(at1 + bytes1, ico.size());
  // 40-byte header, 2 x 2 x 4 colour bytes, two mask rows of 4 bytes.
  EXPECT_EQ(bytes0, 40u + 16u + 8u);
  EXPECT_EQ(bytes1, 40u + 256u * 256u * 4u + 256u * 32u);
  EXPECT_EQ(U32(ico, at0 + 8), 4u);  // height: colour and mask
  EXPECT_EQ(U16(ico, at0 + 14), 32u);
  // Bottom-up: the first colour row is the image's last; the second row's
  // second pixel is the transparent one, and only it is set in the mask.
  const size_t colour = at0 + 40;
  EXPECT_EQ(ico[colour + 0], 30);  // blue
  EXPECT_EQ(ico[colour + 2], 10);  // red
  EXPECT_EQ(ico[colour + 3], 255);
  EXPECT_EQ(ico[colour + 8 + 4 + 3], 0);
  const size_t mask = colour + 16;
  EXPECT_EQ(ico[mask], 0x00);      // bottom row: both opaque
  EXPECT_EQ(ico[mask + 4], 0x40);  // top row: the second pixel
  const RgbaImage wrong[] = {RgbaImage(2, 3)};
  EXPECT_THROW(IcoFile(wrong), std::invalid_argument);
}

}  // namespace
