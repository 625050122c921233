// Runs real projects without a display server and compares what they show.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::Image;
using testing::PixelNear;
using testing::RunResult;

// Projects are built from JSON, run as a separate process with a fixed time step, and judged by
// the screenshot and the state dump written at the end.
class Rendering : public testing::VoxaProcess {
 protected:
  // Runs NAME.dat headless for `frames` frames of `step` seconds; screenshot and state dump.
  RunResult RunProject(const std::string& name, int frames = 3, const std::string& extra = "--size 80x60",
                       double step = 0.1) {
    // std::to_string keeps six decimals, so a step such as 0.0625 passes exactly while anything
    // finer than a millionth would be lost. Output files are named after the project, so running
    // it again replaces them.
    return Voxa("--headless --frames " + std::to_string(frames) + " --step " + std::to_string(step) + " " + extra +
                " --screenshot " + name + ".png --dump-state " + name + ".state.json " + name + ".dat");
  }

  // Needs an earlier RunProject with the same name, and shows the latest one.
  nlohmann::json State(const std::string& name) const {
    return nlohmann::json::parse(ReadFile(Path(name + ".state.json")));
  }
};

TEST_F(Rendering, ClearsToTheClearColor) {
  BuildProject("clear", R"({"class": "TKApplication", "ClearColor": [1, 0.2, 0.6, 1]})");
  RunResult run = RunProject("clear");
  ASSERT_EQ(run.status, 0) << run.err;
  Image image = ReadPng("clear.png");
  ASSERT_EQ(image.width, 80);
  ASSERT_EQ(image.height, 60);
  // Four corners and the centre show that the clear covers the whole window. The bytes are the
  // colour times 255: 0.2 gives 51 and 0.6 gives 153.
  for (auto [x, y] : {std::pair{0, 0}, {79, 0}, {40, 30}, {0, 59}, {79, 59}})
    EXPECT_TRUE(PixelNear(image, x, y, {255, 51, 153, 255}));
}

TEST_F(Rendering, ProjectSizeComesFromCustomSizeOrTheResolutionTable) {
  BuildProject("custom", R"({"class": "TKApplication", "CustomScreenWidth": 96, "CustomScreenHeight": 40})");
  // The empty extra argument drops the default --size, which leaves the size to the project; the
  // other runs in this test do the same.
  ASSERT_EQ(RunProject("custom", 1, "").status, 0);
  EXPECT_EQ(ReadPng("custom.png").width, 96);
  EXPECT_EQ(ReadPng("custom.png").height, 40);

  // A custom width without a height is ignored; ScreenMode 1 is 640 x 480.
  BuildProject("mode", R"({"class": "TKApplication", "CustomScreenWidth": 1000, "ScreenMode": 1})");
  // A width of 1000 would show up here if one custom dimension were enough.
  ASSERT_EQ(RunProject("mode", 1, "").status, 0);
  EXPECT_EQ(State("mode")["ScreenWidth"], 640);
  EXPECT_EQ(State("mode")["ScreenHeight"], 480);

  // Beyond the table it is clamped to the last entry.
  BuildProject("beyond", R"({"class": "TKApplication", "ScreenMode": 9})");
  ASSERT_EQ(RunProject("beyond", 1, "").status, 0);
  EXPECT_EQ(State("beyond")["ScreenWidth"], 1280);
  EXPECT_EQ(State("beyond")["ScreenHeight"], 1024);
}

TEST_F(Rendering, ViewportRatioLeavesBlackBands) {
  // 16:9 in an 80 x 60 window: bands of 8 rows above and 7 below the 45-row picture.
  BuildProject("wide", R"({"class": "TKApplication", "ClearColor": [0, 0, 1, 1], "ViewportRatio": 3})");
  // The picture is 80 * 9 / 16 = 45 rows high. Half of the remaining 15 rows is 7.5, rounded to 8,
  // which leaves 7 below.
  ASSERT_EQ(RunProject("wide").status, 0);
  nlohmann::json state = State("wide");
  EXPECT_EQ(state["ViewportX"], 0);
  EXPECT_EQ(state["ViewportY"], 8);
  EXPECT_EQ(state["ViewportWidth"], 80);
  EXPECT_EQ(state["ViewportHeight"], 45);
  Image image = ReadPng("wide.png");
  // The picture covers rows 8 to 52, so the samples lie close to both edges: 6 and 53 are in the
  // bands, 8 and 51 inside.
  EXPECT_TRUE(PixelNear(image, 40, 0, {0, 0, 0}));
  EXPECT_TRUE(PixelNear(image, 40, 6, {0, 0, 0}));
  EXPECT_TRUE(PixelNear(image, 40, 8, {0, 0, 255}));
  EXPECT_TRUE(PixelNear(image, 40, 51, {0, 0, 255}));
  EXPECT_TRUE(PixelNear(image, 40, 53, {0, 0, 0}));

  // 4:3 in a 128 x 60 window: bands left and right.
  BuildProject("tall", R"({"class": "TKApplication", "ClearColor": [0, 1, 0, 1], "ViewportRatio": 2})");
  // Here the height limits the picture: 60 * 4 / 3 = 80 columns with (128 - 80) / 2 = 24 on the
  // left. It covers columns 24 to 103, so 10 and 110 are in the bands and 30 is inside.
  ASSERT_EQ(RunProject("tall", 2, "--size 128x60").status, 0);
  state = State("tall");
  EXPECT_EQ(state["ViewportX"], 24);
  EXPECT_EQ(state["ViewportWidth"], 80);
  image = ReadPng("tall.png");
  EXPECT_TRUE(PixelNear(image, 10, 30, {0, 0, 0}));
  EXPECT_TRUE(PixelNear(image, 30, 30, {0, 255, 0}));
  EXPECT_TRUE(PixelNear(image, 110, 30, {0, 0, 0}));
}

TEST_F(Rendering, RunsEveryRenderPassAndTheVirtualClock) {
  BuildProject("passes", R"({"class": "TKApplication", "RenderPasses": 2})");
  ASSERT_EQ(RunProject("passes", 5, "--size 32x32", 0.25).status, 0);
  nlohmann::json state = State("passes");
  // Passes count from 0, so after two of them the last index is 1.
  EXPECT_EQ(state["CurrentRenderPass"], 1);
  // Time advances by the full step, 5 * 0.25 = 1.25, even though DeltaTime is limited to 0.1. The
  // step is exact in binary, so the sum can be compared for equality.
  EXPECT_EQ(state["Time"], 1.25);
  EXPECT_EQ(state["DeltaTime"], 0.1) << "clamped";
}

TEST_F(Rendering, HeadlessRunsAreDeterministic) {
  BuildProject("same", R"({"class": "TKApplication", "ClearColor": [0.3, 0.5, 0.7, 1],
    "Content": [{"class": "TCamera", "name": "cam", "Position": [1, 2, 3]}], "Camera": "cam"})");
  ASSERT_EQ(RunProject("same", 4).status, 0);
  // Both runs write to the same names, so the first results must be read before the second run.
  const std::string firstPicture = ReadFile(Path("same.png"));
  const std::string firstState = ReadFile(Path("same.state.json"));
  ASSERT_EQ(RunProject("same", 4).status, 0);
  EXPECT_EQ(ReadFile(Path("same.png")), firstPicture);
  EXPECT_EQ(ReadFile(Path("same.state.json")), firstState);
  // The dump refers to the camera by an identifier of its own, "c1", and not by the project's name
  // "cam". Finding it shows that the reference was resolved.
  EXPECT_NE(firstState.find("\"Camera\": \"c1\""), std::string::npos);
}

TEST_F(Rendering, BothPipelinesClearAlike) {
  BuildProject("fixed", R"({"class": "TKApplication", "ClearColor": [0.2, 0.4, 0.6, 1]})");
  BuildProject("programmable",
               R"({"class": "TKApplication", "ClearColor": [0.2, 0.4, 0.6, 1], "GraphicsPipeline": 1})");
  // This project names no pipeline and so runs with the default, against the explicit 1 of the
  // other.
  ASSERT_EQ(RunProject("fixed").status, 0);
  ASSERT_EQ(RunProject("programmable").status, 0);
  // One absolute check is enough: the files must then be identical, so the colour holds for both
  // pipelines.
  EXPECT_TRUE(PixelNear(ReadPng("programmable.png"), 40, 30, {51, 102, 153, 255}));
  EXPECT_EQ(ReadFile(Path("fixed.png")), ReadFile(Path("programmable.png")));
}

TEST_F(Rendering, AScriptRotatesTheClearColourOverTime) {
  // Builds the example project from the source tree, so changing the colours there changes what
  // this test must expect.
  BuildProject("cycle", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/clear_color_cycle.json"));
  // red = frac(Time / 4), blue = 0.5: at Time 0.5, 1.0 and 1.5 red is 32, 64 and 96.
  for (auto [frames, red] : {std::pair{1, 32}, {2, 64}, {3, 96}}) {
    // Time 0.5 gives 0.5 / 4 * 255 = 31.9, rounded to 32; blue is 0.5 * 255 = 127.5, rounded to
    // 128. Each run starts again from zero and differs only in its length.
    ASSERT_EQ(RunProject("cycle", frames, "--size 40x30", 0.5).status, 0);
    EXPECT_TRUE(PixelNear(ReadPng("cycle.png"), 20, 15, {red, 0, 128, 255})) << frames << " frames";
  }
  // 4.5 / 4 is 1.125, whose fraction 0.125 gives the same 32 as the first frame.
  ASSERT_EQ(RunProject("cycle", 9, "--size 40x30", 0.5).status, 0);
  EXPECT_TRUE(PixelNear(ReadPng("cycle.png"), 20, 15, {32, 0, 128, 255})) << "4.5 s wraps around";
}

// Adds one to the integer variable labelled `variable`.
// Projects written as JSON text with pieces spliced in; laid out as the JSON reads.
// clang-format off
std::string Increment(const std::string& variable) {
  // The address of the variable's value is computed once and serves both the read of the old value
  // and the store at the end. The name is spliced in as it is, so it must match a component of the
  // same project and contain no quotes.
  return R"({"class": "TKExpression", "Expression": [
      {"class": "TExpStackFrame"},
      {"class": "TExpLoadComponent", "Component": ")" + variable + R"("},
      {"class": "TExpLoadPropOffset", "PropId": 3}, {"class": "TExpAddToPointer"},
      {"class": "TExpMisc", "Kind": 1}, {"class": "TExpMisc", "Kind": 3},
      {"class": "TExpConstantInt", "Constant": 1}, {"class": "TExpOpBinaryInt", "Kind": 0},
      {"class": "TExpAssign4"}, {"class": "TExpReturn", "HasFrame": true}]})";
}

TEST_F(Rendering, CommandsRunThroughTheFrameLoop) {
  // Frames of 1/16 s: a timer of 1/8 s fires every second frame; a repeat runs three
  // times per frame; a condition holds once Time exceeds 0.5 (frames 9 and 10).
  const std::string condition = R"([
      {"class": "TExpStackFrame", "LocalCount": 1},
      {"class": "TExpLoadComponent", "Component": "app"},
      {"class": "TExpLoadPropOffset", "PropId": 11}, {"class": "TExpAddToPointer"},
      {"class": "TExpMisc", "Kind": 3}, {"class": "TExpConstantFloat", "Constant": 0.5},
      {"class": "TExpJump", "Kind": 2, "Distance": 2},
      {"class": "TExpConstantFloat", "Constant": 0}, {"class": "TExpJump", "Kind": 0, "Distance": 1},
      {"class": "TExpConstantFloat", "Constant": 1},
      {"class": "TExpAccessLocal", "Access": 1, "Index": 0},
      {"class": "TExpReturn", "HasFrame": true, "ReturnsValue": true}])";
  // The condition script above leaves 1 or 0 as its result: the jump of distance 2 passes over the
  // constant 0 and the jump after it, landing on the constant 1, while the jump of distance 1
  // passes over that 1. The three variables are read back by position, so their order in Content
  // must match the indices below.
  BuildProject("commands", R"({"class": "TKApplication", "name": "app",
    "Content": [
      {"class": "TDefineVariable", "name": "fired", "VariableType": 1},
      {"class": "TDefineVariable", "name": "repeated", "VariableType": 1},
      {"class": "TDefineVariable", "name": "late", "VariableType": 1}],
    "OnUpdate": [
      {"class": "TKTimer", "Interval": 0.125, "OnTimer": [)" + Increment("fired") + R"(]},
      {"class": "TRepeat", "Count": 3, "OnIteration": [)" + Increment("repeated") + R"(]},
      {"class": "TCondition", "Expression": )" + condition + R"(, "OnTrue": [)" + Increment("late") + R"(]}]})");
  // clang-format on
  RunResult run = RunProject("commands", 10, "--size 16x16", 0.0625);
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json content = State("commands")["Content"];
  // Ten frames of 0.0625 s make 0.625 s, which holds five whole intervals of 0.125 s.
  EXPECT_EQ(content[0]["IntValue"], 5);
  // Three iterations in each of ten frames.
  EXPECT_EQ(content[1]["IntValue"], 30);
  // Frame 8 ends at exactly 0.5, which is not above the limit, so only 0.5625 and 0.625 count.
  // Steps that are powers of two keep this border free of rounding.
  EXPECT_EQ(content[2]["IntValue"], 2);
}

}  // namespace
}  // namespace voxa
