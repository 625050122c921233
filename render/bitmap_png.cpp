/*
 * Turns a bitmap into PNG bytes: it is refreshed, read back as floats, flipped from GL's bottom-up
 * rows and rounded to bytes for the PNG writer.
 */
#include "render/bitmap_png.h"

#include <algorithm>
#include <cmath>

#include "render/bitmap.h"
#include "render/screenshot.h"

namespace voxa {

std::vector<uint8_t> BitmapToRgbaTopDown(TKBitmap& bitmap) {
  bitmap.Update();
  const std::vector<float> pixels = bitmap.GetPixelsRGBA();
  const size_t width = size_t(bitmap.PixelWidth()), height = size_t(bitmap.PixelHeight());
  std::vector<uint8_t> rgba(pixels.size());
  for (size_t y = 0; y < height; y++) {
    const float* from = &pixels[(height - 1 - y) * width * 4];
    uint8_t* to = &rgba[y * width * 4];
    // Clamped first, since a value outside 0 to 1 would not fit a byte; 0.5 becomes 128.
    for (size_t i = 0; i < width * 4; i++) to[i] = uint8_t(std::lround(std::clamp(from[i], 0.0f, 1.0f) * 255.0f));
  }
  return rgba;
}

bool WriteBitmapPng(TKBitmap& bitmap, const std::string& path) {
  return WritePng(path, bitmap.PixelWidth(), bitmap.PixelHeight(), BitmapToRgbaTopDown(bitmap));
}

}  // namespace voxa
