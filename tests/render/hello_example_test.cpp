// The example `./dev.sh example` runs, as the real program shows it off screen:
// waving lettering over a turning cube.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::Image;
using testing::PixelNear;

class HelloRendering : public testing::VoxaProcess {
 protected:
  void SetUp() override {
    VoxaProcess::SetUp();
    BuildProject("hello", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/hello.json"));
  }

  // The picture after `frames` frames at 60 a second, as `./dev.sh example` runs it.
  Image PictureAfter(int frames) {
    const std::string name = "hello" + std::to_string(frames) + ".png";
    const auto run =
        Voxa("--headless --frames " + std::to_string(frames) + " --step 0.016666 --screenshot " + name + " hello.dat");
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadPng(name);
  }
};

// Of the pixels in rows [top, bottom), the share that differ between the pictures.
double ShareChanged(const Image& a, const Image& b, int top, int bottom) {
  int changed = 0, all = 0;
  for (int y = top; y < bottom; y++)
    for (int x = 0; x < a.width; x++, all++)
      changed += !PixelNear(b, x, y, {a.At(x, y)[0], a.At(x, y)[1], a.At(x, y)[2]}, 8);
  return double(changed) / all;
}

TEST_F(HelloRendering, HelloMatchesItsGoldenPicture) {
  testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/tests/golden/examples/hello", PictureAfter(120));
}

TEST_F(HelloRendering, TheLettersWaveAndTheCubeTurns) {
  const Image earlier = PictureAfter(120), later = PictureAfter(150);
  ASSERT_EQ(earlier.width, 640);
  ASSERT_EQ(later.width, 640);
  EXPECT_GT(ShareChanged(earlier, later, 40, 100), 0.02) << "the lettering's band";
  EXPECT_GT(ShareChanged(earlier, later, 120, 310), 0.03) << "the cube's band";
}

}  // namespace
}  // namespace voxa
