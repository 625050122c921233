// Pictures compared with goldens kept in the source tree. VOXA_UPDATE_GOLDEN=1
// rewrites them; a failing comparison leaves NAME.actual.png and NAME.diff.png
// next to the golden.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa::testing {

inline const std::string kGoldenDir = std::string(VOXA_SOURCE_DIR) + "/tests/render/golden/";

// Mesa's software rasteriser may differ from run to run of other builds by a few
// levels along edges; a picture passes when few pixels differ by more than that.
struct PictureTolerance {
  int channel = 24;           // levels a channel may be off
  double badFraction = 0.01;  // of the pixels, off by more than that
  bool alpha = false;         // whether alpha counts
};

inline bool WritePng(const std::string& path, const Image& image) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = png_uint_32(image.width);
  out.height = png_uint_32(image.height);
  out.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&out, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

// Pixels whose channels differ by more than the tolerance, painted white on black.
inline int CountBadPixels(const Image& actual, const Image& expected, Image& diff, const PictureTolerance& tolerance) {
  diff = actual;
  int bad = 0;
  const size_t channels = tolerance.alpha ? 4 : 3;
  for (size_t i = 0; i < actual.rgba.size(); i += 4) {
    bool differs = false;
    for (size_t c = 0; c < channels; c++)
      differs |= std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c])) > tolerance.channel;
    bad += differs;
    for (size_t c = 0; c < 3; c++) diff.rgba[i + c] = differs ? 255 : 0;
    diff.rgba[i + 3] = 255;
  }
  return bad;
}

// `golden` is the picture's path without ".png".
inline void CompareWithGoldenAt(const std::string& golden, const Image& actual,
                                const PictureTolerance& tolerance = {}) {
  const std::string path = golden + ".png";
  if (std::getenv("VOXA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WritePng(path, actual));
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; run with VOXA_UPDATE_GOLDEN=1";
  const Image expected = ReadPngFile(path);
  ASSERT_EQ(expected.width, actual.width) << path;
  ASSERT_EQ(expected.rgba.size(), actual.rgba.size()) << path;
  Image diff;
  const int bad = CountBadPixels(actual, expected, diff, tolerance);
  if (bad > int(tolerance.badFraction * actual.width * actual.height)) {
    WritePng(golden + ".actual.png", actual);
    WritePng(golden + ".diff.png", diff);
    FAIL() << path << ": " << bad << " pixels differ; see " << golden << ".actual.png and .diff.png";
  }
}

// NAME.png among the rendering goldens.
inline void CompareWithGolden(const std::string& name, const Image& actual) {
  CompareWithGoldenAt(kGoldenDir + name, actual);
}

}  // namespace voxa::testing
