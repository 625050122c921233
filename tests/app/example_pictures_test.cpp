// Every bundled example is run by the real program and shows what its
// description promises; each picture is a golden one, so no example can rot.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

struct Example {
  const char* name;       // examples/NAME.json
  const char* picture;    // its golden picture from the source folder, without ".png"; null: heard, not seen
  const char* arguments;  // how this test runs it; null where `checkedBy` does
  const char* checkedBy = nullptr;
};

// clang-format off
const Example kExamples[] = {
    {"hello", "tests/golden/examples/hello", nullptr, "HelloRendering.HelloMatchesItsGoldenPicture"},
    // red = frac(Time / 4) at Time 1.5, blue 0.5
    {"clear_color_cycle", "tests/golden/examples/clear_color_cycle", "--frames 3 --step 0.5"},
    // The ribbon faces the camera with the rings painted per pixel on it, not the sphere map's stripes.
    {"scripted_shapes", "tests/golden/examples/scripted_shapes", "--frames 5 --step 0.1"},
    // Waiting for green: the instructions on top and the state in the middle, whole inside the window.
    {"reflex", "tests/golden/examples/reflex_waiting", "--frames 5 --step 0.1"},
    {"reflex", "examples/reflex", nullptr, "ScriptCommandLine.ExampleGameReactsToTheKeyAndMatchesItsPicture"},
    {"title_screen", "tests/golden/examples/title_screen", nullptr, "TitleScreenRendering.TitleScreenMatchesItsGoldenPicture"},
    {"mesh_garden", "tests/render/golden/example_mesh_garden", nullptr, "ExampleRendering.MeshGardenLooksAsItDid"},
    {"blobs", "tests/render/golden/example_blobs", nullptr, "ExampleRendering.BlobsLookAsTheyDid"},
    {"rock_dodge", "tests/render/golden/example_rock_dodge", nullptr, "HeadlessRockDodge.TheShipSteersUnderTheMouseAndShootsRocks"},
    {"music_and_sounds", nullptr, nullptr, "CommandLineWav.ExampleProjectSoundsThroughoutWithoutClipping"},
    {"breakout", "tests/golden/examples/breakout", nullptr, "BreakoutExample.AShortGameEndsAsItsPictureShows"},
};
// clang-format on

class ExamplePictures : public testing::VoxaProcess {};

TEST_F(ExamplePictures, EachLooksAsItsDescriptionPromises) {
  for (const Example& example : kExamples) {
    if (!example.arguments) continue;
    SCOPED_TRACE(example.picture);
    const std::string source = std::string(VOXA_SOURCE_DIR) + "/examples/" + example.name + ".json";
    const testing::RunResult run = Voxa(std::string("--headless --size 320x180 ") + example.arguments +
                                        " --screenshot shown.png '" + source + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/" + example.picture, ReadPng("shown.png"));
  }
}

TEST(ExampleList, EveryExampleHasItsCheck) {
  std::set<std::string> listed;
  for (const Example& example : kExamples) {
    listed.insert(example.name);
    EXPECT_TRUE(example.arguments || example.checkedBy) << example.name;
    if (example.picture) {
      EXPECT_TRUE(std::filesystem::exists(std::string(VOXA_SOURCE_DIR) + "/" + example.picture + ".png"))
          << example.picture;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VOXA_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".json") continue;
    EXPECT_TRUE(listed.contains(entry.path().stem().string()))
        << entry.path().filename() << " has no golden picture (or measured sound) in this table";
  }
}

}  // namespace
}  // namespace voxa
