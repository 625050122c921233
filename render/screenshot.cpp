/*
 * Saves the driver's pixels as a PNG: SaveScreenshot reads them, reverses the row order and hands
 * them to WritePng, whose failure it makes fatal.
 */
#include "render/screenshot.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "core/fatal_error.h"
#include "render/gl_drivers.h"

namespace voxa {

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 means tightly packed rows, so rgba must hold width * height * 4 bytes.
  bool written = png_image_write_to_stdio(&image, file, 0, rgba.data(), 0, nullptr) != 0;
  // Closing comes first in the condition so that it also happens after a failed write; a failed
  // final flush counts as failure too.
  written = std::fclose(file) == 0 && written;
  return written;
}

void SaveScreenshot(TGLDriverBase& driver, const std::string& path, int width, int height) {
  const std::vector<uint8_t> bottomUp = driver.ReadPixels(width, height);
  std::vector<uint8_t> topDown(bottomUp.size());
  const size_t row = size_t(width) * 4;
  // With height 3, output row 0 is input row 2.
  for (int y = 0; y < height; y++) std::memcpy(&topDown[size_t(y) * row], &bottomUp[size_t(height - 1 - y) * row], row);
  if (!WritePng(path, width, height, topDown)) FatalError("Cannot write the screenshot \"" + path + "\"");
}

}  // namespace voxa
