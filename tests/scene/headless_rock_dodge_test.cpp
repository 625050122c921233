// The bundled example game, played headless with replayed input: the ship steers
// to the mouse, Space shoots rocks, and a rock that hits the ship flashes the screen.
// Its picture is a golden one (tests/render/golden).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::PixelNear;

// Places in the example's Content list.
constexpr size_t kScore = 0, kHits = 1, kCursor = 5, kShip = 7;

class HeadlessRockDodge : public testing::VoxaProcess {
 protected:
  void SetUp() override {
    VoxaProcess::SetUp();
    BuildProject("game", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/rock_dodge.json"));
  }
  // The mouse at the bottom centre of a 160x90 window; Space held when firing
  // (keys go up after the last line).
  nlohmann::json Play(int frames, bool firing, const std::string& project = "game.dat") {
    WriteFile("input.txt", std::string("frame 1 mouse 80 80\n") +
                               (firing ? "frame 1 key down 0x20\nframe 100000 key up 0x20\n" : ""));
    const testing::RunResult run =
        Voxa("--headless --size 160x90 --step 0.0333333 --frames " + std::to_string(frames) +
             " --replay-input input.txt --screenshot game.png --dump-state state.json '" + project + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(ReadFile(Path("state.json")));
  }
  static float Value(const nlohmann::json& state, size_t index) {
    return state["Content"][index]["FloatValue"].get<float>();
  }
};

TEST_F(HeadlessRockDodge, TheShipSteersUnderTheMouseAndShootsRocks) {
  const nlohmann::json state = Play(150, true);
  const nlohmann::json& cursor = state["Content"][kCursor]["Position"];
  const nlohmann::json& ship = state["Content"][kShip]["Position"];
  EXPECT_NEAR(cursor[0].get<float>(), 0, 1e-4) << "the mouse controller follows the mouse";
  EXPECT_NEAR(ship[0].get<float>(), cursor[0].get<float>(), 0.1) << "the ship has arrived under it";
  EXPECT_NEAR(ship[1].get<float>(), cursor[1].get<float>(), 0.1);
  EXPECT_GE(Value(state, kScore), 1) << "bullets met rocks";
  EXPECT_EQ(Value(state, kHits), 0) << "and none got through";
  // The ship, the rocks and the bullets in flight under the night sky.
  testing::CompareWithGolden("example_rock_dodge", ReadPng("game.png"));
}

TEST_F(HeadlessRockDodge, ARockHittingTheShipFlashesTheScreen) {
  // Not firing, the ship sitting still: the first rock to reach it arrives on frame 184.
  EXPECT_EQ(Value(Play(183, false), kHits), 0);
  const nlohmann::json state = Play(185, false);
  EXPECT_EQ(Value(state, kHits), 1);
  EXPECT_TRUE(PixelNear(ReadPng("game.png"), 2, 2, {185, 13, 38, 255}, 3)) << "red flash, one frame faded";
}

// The rocks fall where random numbers put them; building the text project in the
// same process must not draw any of the game's.
TEST_F(HeadlessRockDodge, TheTextProjectPlaysAsTheBuiltOne) {
  Play(60, true);
  const std::string built = ReadFile(Path("game.png"));
  Play(60, true, std::string(VOXA_SOURCE_DIR) + "/examples/rock_dodge.json");
  EXPECT_TRUE(ReadFile(Path("game.png")) == built) << "the text project's rocks are elsewhere";
}

}  // namespace
}  // namespace voxa
