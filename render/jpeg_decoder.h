// Decoding of JPEG images embedded in projects, through libjpeg-turbo.
//
// Depends on: libturbojpeg. Threading: any thread; each call has its own decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

struct JpegImage {
  int32_t Width = 0;
  int32_t Height = 0;
  // Width × Height × 3 bytes (red, green, blue), bottom row first, tightly packed.
  std::vector<uint8_t> Rgb;
  // Set when the data decoded with a complaint (a truncated file): the image is
  // usable but may be partly grey.
  std::string Warning;
};

// False, with a reason in error, when data is not a JPEG this runtime can show
// (corrupt, CMYK, wider or taller than maxSide).
bool DecodeJpeg(const uint8_t* data, size_t size, int32_t maxSide, JpegImage& image, std::string& error);

}  // namespace voxa
