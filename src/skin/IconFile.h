#pragma once
// Icons from the deployment's picture, without a toolkit: the picture fitted
// into a square of an icon's size, and the .ico file a desktop shortcut can
// point at. Windows turns the same pixels into the window's icon.
#include <cstdint>
#include <span>
#include <vector>

#include "skin/Image.h"

namespace skin {

// The image fitted into size x size pixels, its aspect kept and centred on
// transparent pixels. Downscaling averages every source pixel a target pixel
// covers (weighted by alpha, so transparent pixels lend no colour);
// upscaling repeats pixels. A null image gives a null image.
RgbaImage FitIcon(const RgbaImage& image, int size);

// An .ico file holding each image (square, 1 to 256 pixels) as a 32-bit
// bitmap with its alpha and a mask that is set where alpha is 0.
std::vector<uint8_t> IcoFile(std::span<const RgbaImage> images);

// The sizes a shortcut's icon file carries.
inline constexpr int kIconFileSizes[] = {16, 24, 32, 48, 256};

}  // namespace skin
