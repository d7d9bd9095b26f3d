#pragma once
// PNG decoding through the Windows Imaging Component into the skin's RGBA
// buffers (straight alpha).
#include <cstdint>
#include <span>

#include "skin/Image.h"

// The image, or a null image when the bytes are no PNG WIC can decode. The
// reader stops at the image's end chunk, so bytes after it are ignored.
// Needs COM on the calling thread.
RgbaImage DecodePng(std::span<const uint8_t> png);
