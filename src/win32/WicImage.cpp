/*
 * Decodes a PNG in memory by a chain of WIC objects: stream, decoder, first frame, converter,
 * pixel copy. A failure in that chain gives a null image, and the ComPtr owners release what was
 * made so far. Only the transparency query may fail without ending the decoding.
 */
#include "win32/WicImage.h"

#include <wincodec.h>

#include "win32/ComPtr.h"

RgbaImage DecodePng(std::span<const uint8_t> png) {
  // WIC takes the length as a 32-bit DWORD, so the limit keeps the cast below from cutting it.
  if (png.empty() || png.size() > 0x7fffffff) return RgbaImage();
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.OutVoid())))
    return RgbaImage();
  // The stream reads the caller's bytes in place, so they must stay put until the pixels are
  // copied.
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.Out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))))
    return RgbaImage();
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand,
                                              decoder.Out())))
    return RgbaImage();
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.Out()))) return RgbaImage();
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 65536) return RgbaImage();

  // Whether the source carries transparency (an alpha channel or a
  // transparent palette entry): only such a face cuts the window's shape.
  bool alpha = false;
  // When one of these queries fails, alpha stays false and the picture is still decoded, as an
  // opaque one.
  WICPixelFormatGUID format{};
  ComPtr<IWICComponentInfo> info;
  ComPtr<IWICPixelFormatInfo2> formatInfo;
  if (SUCCEEDED(frame->GetPixelFormat(&format)) && SUCCEEDED(factory->CreateComponentInfo(format, info.Out())) &&
      SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo2, formatInfo.OutVoid()))) {
    BOOL transparency = FALSE;
    if (SUCCEEDED(formatInfo->SupportsTransparency(&transparency))) alpha = transparency != FALSE;
  }

  // Palette, grey and 16-bit sources all become four bytes a pixel here, with the colours not
  // multiplied by alpha.
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.Out())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return RgbaImage();
  // The rows are copied without padding: 100 x 50 pixels make a stride of 400 bytes and 20,000
  // bytes in all.
  RgbaImage image(static_cast<int>(w), static_cast<int>(h), 0, alpha);
  // 32bppBGRA in memory is the 0xAARRGGBB word of a little-endian machine.
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(image.pixels.size() * 4),
                                   reinterpret_cast<BYTE*>(image.pixels.data()))))
    return RgbaImage();
  return image;
}
