// The bundled title-screen example, run by the real program at a fixed virtual
// time: generated textures, a sprite, particles and text against its picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::Image;

class TitleScreenRendering : public testing::VoxaProcess {};

TEST_F(TitleScreenRendering, TitleScreenMatchesItsGoldenPicture) {
  const std::string golden = std::string(VOXA_SOURCE_DIR) + "/tests/golden/examples/title_screen.png";
  BuildProject("title", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/title_screen.json"));
  const auto run = Voxa("--headless --frames 30 --step 0.0333 --screenshot title.png title.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  if (std::getenv("VOXA_UPDATE_GOLDEN")) {
    std::filesystem::copy_file(Path("title.png"), golden, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  const Image actual = ReadPng("title.png");
  const Image expected = ReadPng(golden);
  ASSERT_EQ(expected.width, 320) << "missing " << golden << "; VOXA_UPDATE_GOLDEN=1 ctest -R TitleScreen writes it";
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  int differing = 0;
  for (size_t i = 0; i < actual.rgba.size(); i += 4)
    for (size_t c = 0; c < 4; c++)
      if (std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c])) > 16) {
        differing++;
        break;
      }
  EXPECT_LE(differing, 320 * 240 / 200) << "pixels differing from " << golden;
}

}  // namespace
}  // namespace voxa
