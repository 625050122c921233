// Runs real projects headless with input replayed from text and recorded back.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::RunResult;

// While "A" is down every frame adds 0.25 to the clear colour's red; green
// follows the mouse's x as MousePosition gives it.
constexpr const char kKeyProject[] = R"({
  "class": "TKApplication", "name": "app", "ClearColor": [0, 0, 0, 1],
  "OnUpdate": [
    { "class": "TKeyPress", "Keys": "A", "OnPressed": [ { "class": "TKExpression", "Expression": [
      { "class": "TExpStackFrame", "LocalCount": 0 },
      { "class": "TExpLoadComponent", "Component": "app" },
      { "class": "TExpLoadPropOffset", "PropId": "ClearColor" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpLoadComponent", "Component": "app" },
      { "class": "TExpLoadPropOffset", "PropId": "ClearColor" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpMisc", "Kind": "Load32" },
      { "class": "TExpConstantFloat", "Constant": 0.25 },
      { "class": "TExpOpBinaryFloat", "Kind": "Add" },
      { "class": "TExpAssign4" },
      { "class": "TExpReturn", "HasFrame": true } ] } ] },
    { "class": "TKExpression", "Expression": [
      { "class": "TExpStackFrame", "LocalCount": 0 },
      { "class": "TExpLoadComponent", "Component": "app" },
      { "class": "TExpLoadPropOffset", "PropId": "ClearColor" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpConstantInt", "Constant": 4 },
      { "class": "TExpAddToPointer" },
      { "class": "TExpLoadComponent", "Component": "app" },
      { "class": "TExpLoadPropOffset", "PropId": "MousePosition" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpMisc", "Kind": "Load32" },
      { "class": "TExpAssign4" },
      { "class": "TExpReturn", "HasFrame": true } ] }
  ]
})";

// Each test gets the key project built as keys.dat, runs it as a separate process, and judges it
// by the state file it leaves behind.
class InputReplay : public testing::VoxaProcess {
 protected:
  void SetUp() override {
    VoxaProcess::SetUp();
    BuildProject("keys", kKeyProject);
  }

  // The fixed step of 0.1 s keeps a run independent of real time. Every run writes the same
  // state.json, so a later run replaces the earlier result.
  RunResult RunKeys(int frames, const std::string& extra) const {
    return Voxa("--headless --size 80x60 --step 0.1 --frames " + std::to_string(frames) + " " + extra +
                " --dump-state state.json keys.dat");
  }

  // Parsed anew on each call, so it shows the most recent run.
  nlohmann::json State() const { return nlohmann::json::parse(ReadFile(Path("state.json"))); }
  float Red() const { return State()["ClearColor"][0].get<float>(); }
};

TEST_F(InputReplay, KeyPressedOnFrameNTriggersOnFrameNAndNotBefore) {
  // Covers a comment line and both ways of writing a code: 0x41 and 65 are the same key, "A". The
  // key is down on frames 3 and 4 only.
  WriteFile("press.txt", "# press A on frame 3, hold it for two frames\nframe 3 key down 0x41\nframe 5 key up 65\n");
  // The run is cut at three lengths: 2 frames end before the press, 3 include one frame of it, and
  // 8 go past the release. Red is therefore 0, then 0.25, then 2 * 0.25 = 0.5.
  ASSERT_EQ(RunKeys(2, "--replay-input press.txt").status, 0);
  EXPECT_EQ(Red(), 0);
  ASSERT_EQ(RunKeys(3, "--replay-input press.txt").status, 0);
  EXPECT_EQ(Red(), 0.25f);
  ASSERT_EQ(RunKeys(8, "--replay-input press.txt").status, 0);
  EXPECT_EQ(Red(), 0.5f);
}

TEST_F(InputReplay, KeysGoUpAfterTheLastLine) {
  // Nothing here releases the key. As the file ends at frame 2, the key goes up on frame 3, and
  // six frames add 0.25 just once; a key left down would have added it five times.
  WriteFile("held.txt", "frame 2 key down 0x41\n");
  ASSERT_EQ(RunKeys(6, "--replay-input held.txt").status, 0);
  EXPECT_EQ(Red(), 0.25f);
}

TEST_F(InputReplay, MouseMapsToMousePositionInTheViewport) {
  // 80 x 60 window: x 60 is 0.5 across [-1, 1]; y 15 from the top is 0.5 upwards.
  WriteFile("mouse.txt", "frame 1 mouse 60 15\n");
  RunResult run = RunKeys(2, "--replay-input mouse.txt");
  ASSERT_EQ(run.status, 0) << run.err;
  // The file is parsed once for the three checks: x is 60 / 80 * 2 - 1 = 0.5 and y is 1 - 15 / 60
  // * 2 = 0.5.
  nlohmann::json state = State();
  EXPECT_EQ(state["MousePosition"][0].get<float>(), 0.5f);
  EXPECT_EQ(state["MousePosition"][1].get<float>(), 0.5f);
  // Green is the float 4 bytes into ClearColor, where the script stores the mouse's x. This shows
  // that scripts see the position, not just the dump.
  EXPECT_EQ(state["ClearColor"][1].get<float>(), 0.5f);
}

// Before the pointer is seen it rests at the window's centre, where MousePosition
// starts: a game that follows the mouse does not jump on its first frame.
TEST_F(InputReplay, TheMouseStartsAtTheCentreUntilItMoves) {
  WriteFile("follow.json", R"({ "class": "TKApplication",
    "Content": [ { "class": "TDefineVariable", "name": "atLoad" }, { "class": "TDefineVariable", "name": "atFirst" },
                 { "class": "TDefineVariable", "name": "frames", "VariableType": 1 } ],
    "OnLoaded": [ { "class": "TKExpression", "Expression": "atLoad = App.MousePosition.X + App.MousePosition.Y;" } ],
    "OnUpdate": [ { "class": "TKExpression",
      "Expression": "frames += 1; if (frames == 1) atFirst = abs(App.MousePosition.X) + abs(App.MousePosition.Y);" } ] })");
  const RunResult run = Voxa("--headless --size 80x60 --step 0.1 --frames 2 --dump-state state.json follow.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string state = ReadFile(Path("state.json"));
  for (const char* name : {"atLoad", "atFirst"})
    EXPECT_NE(
        state.find(std::string("\"name\": \"") + name + "\",\n      \"VariableType\": 0,\n      \"FloatValue\": 0,"),
        std::string::npos)
        << name << "\n"
        << state;
}

TEST_F(InputReplay, ReplayingARecordingReproducesTheRun) {
  WriteFile("hand.txt",
            "frame 2 key down 0x41\nframe 3 mouse 60 15 buttons 1\nframe 4 key up 0x41\nframe 4 wheel 2\n"
            "frame 5 window 120 40\nframe 5 mouse 20 45\n");
  RunResult first = RunKeys(7, "--replay-input hand.txt --record-input rec.txt --screenshot first.png");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string firstState = ReadFile(Path("state.json"));
  const std::string recording = ReadFile(Path("rec.txt"));
  EXPECT_NE(recording.find("frame 1 window 80 60\n"), std::string::npos) << recording;
  EXPECT_NE(recording.find("frame 2 key down 0x41\n"), std::string::npos) << recording;
  EXPECT_NE(recording.find("frame 4 wheel 2\n"), std::string::npos) << recording;
  EXPECT_NE(recording.find("frame 5 window 120 40\n"), std::string::npos) << recording;
  EXPECT_NE(recording.find("frame 6 mouse 20 45 buttons 0\n"), std::string::npos) << "buttons go up\n" << recording;

  RunResult second =
      RunKeys(7, "--replay-input rec.txt --record-input rec2.txt --screenshot second.png --record-frames frames");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(ReadFile(Path("state.json")), firstState);
  EXPECT_EQ(ReadFile(Path("second.png")), ReadFile(Path("first.png")));
  EXPECT_EQ(ReadFile(Path("rec2.txt")), recording);
  for (int frame = 1; frame <= 7; frame++)
    EXPECT_TRUE(std::filesystem::exists(Path("frames/frame-00000" + std::to_string(frame) + ".png"))) << frame;
  EXPECT_FALSE(std::filesystem::exists(Path("frames/frame-000008.png")));
  EXPECT_EQ(ReadFile(Path("frames/frame-000007.png")), ReadFile(Path("first.png")));
}

TEST_F(InputReplay, AWindowLineResizesTheWindowOnItsFrame) {
  WriteFile("resize.txt", "frame 3 window 120 40\nframe 3 mouse 60 15\n");
  RunResult run = RunKeys(4, "--replay-input resize.txt --record-frames frames --screenshot last.png");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadPng("frames/frame-000002.png").width, 80);
  EXPECT_EQ(ReadPng("frames/frame-000003.png").width, 120);
  EXPECT_EQ(ReadPng("frames/frame-000003.png").height, 40);
  EXPECT_EQ(ReadPng("last.png").height, 40);
  nlohmann::json state = State();
  EXPECT_EQ(state["ScreenWidth"], 120);
  EXPECT_EQ(state["ViewportHeight"], 40);
  // The mouse maps into the new size: x 60 of 120 is the middle, y 15 of 40 a quarter up.
  EXPECT_EQ(state["MousePosition"][0].get<float>(), 0);
  EXPECT_EQ(state["MousePosition"][1].get<float>(), 0.25f);
}

TEST_F(InputReplay, MalformedFilesAreUsageErrorsNamingFileAndLine) {
  WriteFile("bad.txt", "frame 1 key down 0x41\nframe 2 key down 300\n");
  RunResult bad = RunKeys(2, "--replay-input bad.txt");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad.txt:2: a key code must be a whole number from 1 to 255, not '300'"), std::string::npos)
      << bad.err;
  // This check only means something while no successful run comes before it in the test, since
  // such a run would write the file.
  EXPECT_FALSE(std::filesystem::exists(Path("state.json"))) << "the run must not start";

  RunResult missing = RunKeys(2, "--replay-input nowhere.txt");
  // An input file that cannot be found ends with the same status 2 as a malformed one.
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nowhere.txt"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace voxa
