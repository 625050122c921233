// The bundled title-screen example, run by the real program at a fixed virtual
// time: generated textures, a sprite, particles and text against its picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::Image;
using testing::PixelNear;

class TitleScreenRendering : public testing::VoxaProcess {};

TEST_F(TitleScreenRendering, TitleScreenMatchesItsGoldenPicture) {
  BuildProject("title", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/title_screen.json"));
  const auto run = Voxa("--headless --frames 30 --step 0.0333 --screenshot title.png title.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/tests/golden/examples/title_screen",
                               ReadPng("title.png"), {.channel = 16, .badFraction = 1.0 / 200, .alpha = true});
}

// The tile map at the bottom moves left by 24 pixels a second, its tiles with it:
// a later picture is the earlier one shifted, not the same tiles in new places.
TEST_F(TitleScreenRendering, TheTileMapScrollsWithTime) {
  BuildProject("title", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/title_screen.json"));
  Image pictures[2];
  for (int i = 0; i < 2; i++) {
    const auto run = Voxa("--headless --frames " + std::to_string(30 + 10 * i) + " --step 0.0333 --screenshot " +
                          std::to_string(i) + ".png title.dat");
    ASSERT_EQ(run.status, 0) << run.err;
    pictures[i] = ReadPng(std::to_string(i) + ".png");
    ASSERT_EQ(pictures[i].width, 320);
  }
  // Of the band's pixels, the share where the later picture at x shows the earlier at x + shift.
  auto matching = [&](int shift) {
    int same = 0, all = 0;
    for (int y = 200; y < 240; y++)
      for (int x = 0; x + shift < 320; x++, all++)
        same += PixelNear(
            pictures[1], x, y,
            {pictures[0].At(x + shift, y)[0], pictures[0].At(x + shift, y)[1], pictures[0].At(x + shift, y)[2]}, 8);
    return double(same) / all;
  };
  EXPECT_GT(matching(8), 0.97) << "ten frames of a third of a second later, shifted by 8 pixels";
  EXPECT_LT(matching(0), 0.9) << "the band has moved";
}

}  // namespace
}  // namespace voxa
