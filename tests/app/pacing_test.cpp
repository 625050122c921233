// Frame pacing in real time: runs without a display that waits for them, and the
// check that tells such a display from one that does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "app/application.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::RunResult;

class RealTimePacing : public testing::VoxaProcess {};

// Thirty frames at the 60 a second a display would give take half a second of
// Time; unpaced they took a few milliseconds.
TEST_F(RealTimePacing, HeadlessRunWithoutAStepGoesAtTheDisplayRate) {
  BuildProject("game", R"({"class": "TKApplication", "ClearColor": [0, 0, 1, 1]})");
  RunResult run = Voxa("--headless --frames 30 --size 32x32 --dump-state state.json game.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json state = nlohmann::json::parse(ReadFile(Path("state.json")));
  const double time = state["Time"], delta = state["DeltaTime"];
  EXPECT_GT(time, 0.35);
  EXPECT_LT(time, 1.5);
  EXPECT_NEAR(delta, 1.0 / 60, 0.01);
}

struct SwapCase {
  const char* name;
  std::vector<float> frameIntervals;
  bool paces;
};

void PrintTo(const SwapCase& swapCase, std::ostream* out) { *out << swapCase.name; }

class SwapPacing : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwapPacing, DecidesFromTheFramesAfterStartUp) {
  const float period = 1.0f / 60;
  SwapPacingCheck check;
  float t = 1;
  bool paces = true;
  for (float interval : GetParam().frameIntervals) {
    t += interval;
    paces = check.SwapsPace(t, period);
  }
  EXPECT_EQ(paces, GetParam().paces);
  if (GetParam().frameIntervals.size() < 11) return;  // undecided yet
  // The verdict stays whatever comes later.
  for (int i = 0; i < 20; i++) {
    t += GetParam().paces ? 0.0001f : period;
    EXPECT_EQ(check.SwapsPace(t, period), GetParam().paces);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, SwapPacing, ::testing::Values(
    SwapCase{"AtTheRefreshRate", std::vector<float>(11, 1.0f / 60), true},
    SwapCase{"SlowerThanTheDisplay", std::vector<float>(11, 0.05f), true},
    SwapCase{"SomewhatFasterStillCounts", std::vector<float>(11, 0.6f / 60), true},
    SwapCase{"SwapsReturningAtOnce", std::vector<float>(11, 0.0002f), false},
    SwapCase{"SlowStartThenAtOnce", {0.5f, 0.3f, 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f,
                                     0.0002f, 0.0002f}, false},
    SwapCase{"TooFewFramesToTell", std::vector<float>(10, 0.0002f), true}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace voxa
