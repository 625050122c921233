// The bundled brick breaker, played by the replay beside it: the arrow key and the
// mouse move the paddle, the ball breaks bricks with a sound and is lost three times,
// the game ends and Space starts the next one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "tests/audio/sound_measure.h"
#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

// The game's own state codes.
constexpr int kServing = 0, kGameOver = 2;
// 44,100 Hz at the replay's 60 frames a second.
constexpr size_t kSoundPerFrame = 735;

class BreakoutExample : public testing::VoxaProcess {
 protected:
  nlohmann::json Play(int frames, const std::string& options = "") {
    const std::string examples = std::string(VOXA_SOURCE_DIR) + "/examples/";
    const testing::RunResult run =
        Voxa("--headless --step 0.0166667 --frames " + std::to_string(frames) + " --replay-input '" + examples +
             "breakout.input' " + options + " --dump-state state.json '" + examples + "breakout.json'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return nlohmann::json::parse(ReadFile(Path("state.json")));
  }
  // A library variable of the game's source, or a named component of its Content.
  static const nlohmann::json& Named(const nlohmann::json& list, const std::string& name) {
    for (const nlohmann::json& component : list)
      if (component.value("name", "") == name) return component;
    ADD_FAILURE() << "nothing is labelled " << name;
    return list;
  }
  static int Variable(const nlohmann::json& state, const std::string& name) {
    return Named(state["Constants"], name).value("IntValue", -1);
  }
  static float X(const nlohmann::json& state, const std::string& model) {
    return Named(state["Content"], model)["Position"][0].get<float>();
  }
};

TEST_F(BreakoutExample, TheRightArrowMovesThePaddleAndTheBallWaitsOnIt) {
  const nlohmann::json state = Play(40);
  EXPECT_NEAR(X(state, "paddle"), 18 * 15 / 60.0, 1e-3) << "15 frames at 18 units a second";
  EXPECT_EQ(Variable(state, "state"), kServing);
  EXPECT_FLOAT_EQ(X(state, "ball"), X(state, "paddle"));
}

TEST_F(BreakoutExample, AShortGameEndsAsItsPictureShows) {
  const nlohmann::json state = Play(1070, "--screenshot game.png --wav game.wav");
  EXPECT_GT(Variable(state, "score"), 0);
  EXPECT_LT(Variable(state, "bricksLeft"), 40);
  EXPECT_EQ(Variable(state, "lives"), 0);
  EXPECT_EQ(Variable(state, "state"), kGameOver);
  EXPECT_NEAR(X(state, "paddle"), (105 / 160.0 - 1) * 13.33, 0.1) << "where the mouse last put it";
  // The broken wall, the score and no lives left above "GAME OVER".
  testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/tests/golden/examples/breakout", ReadPng("game.png"));

  std::vector<StereoFrame> sound;
  ASSERT_TRUE(ReadWav(ReadFile(Path("game.wav")), sound));
  EXPECT_EQ(testing::FirstSoundAt(sound) / long(kSoundPerFrame), 112)
      << "silent while the ball waits and flies, heard on frame 113, when it breaks the first brick";
}

TEST_F(BreakoutExample, SpaceAfterTheGameEndsStartsANewOne) {
  const nlohmann::json state = Play(1100);
  EXPECT_EQ(Variable(state, "state"), kServing);
  EXPECT_EQ(Variable(state, "score"), 0);
  EXPECT_EQ(Variable(state, "lives"), 3);
  EXPECT_EQ(Variable(state, "bricksLeft"), 40);
}

}  // namespace
}  // namespace voxa
