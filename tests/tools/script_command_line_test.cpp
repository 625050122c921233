// Scripts through the real program: building, running a text project directly,
// and what errors look like to a person.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::RunResult;

class ScriptCommandLine : public testing::VoxaProcess {};

const char kGame[] = R"({"class": "TKApplication", "Content": [
    {"class": "TDefineVariable", "name": "score", "VariableType": 1},
    {"class": "TKLibrary", "name": "rules", "Source": "int bonus(int frame) { return frame * 10; }"}],
  "OnUpdate": [{"class": "TKExpression", "name": "tick",
                "Expression": "score += bonus(1);\nApp.ClearColor.R = frac(App.Time * 0.25);"}]})";

TEST_F(ScriptCommandLine, TextProjectRunsDirectlyAndTheStateKeepsItsNames) {
  WriteFile("game.json", kGame);
  RunResult run = Voxa("--headless --frames 3 --step 0.5 --dump-state state.json game.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string state = ReadFile(Path("state.json"));
  EXPECT_NE(
      state.find("\"name\": \"score\",\n      \"VariableType\": 1,\n      \"FloatValue\": 0,\n      \"IntValue\": 30"),
      std::string::npos)
      << state;
  EXPECT_NE(state.find("\"name\": \"rules\""), std::string::npos);
  EXPECT_NE(state.find("\"ClearColor\": [0.375, 0, 0, 0]"), std::string::npos);
}

TEST_F(ScriptCommandLine, BuiltProjectRunsLikeTheTextOne) {
  WriteFile("game.json", kGame);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  ASSERT_EQ(Voxa("--headless --frames 2 --step 0.5 --dump-state built.json game.dat").status, 0);
  EXPECT_NE(ReadFile(Path("built.json")).find("\"IntValue\": 20"), std::string::npos);
}

TEST_F(ScriptCommandLine, ExternalFunctionsAnswerAsDeclaredInTheTextAndTheBuiltProject) {
  WriteFile("natives.json", R"({"class": "TKApplication", "Content": [
      {"class": "TDefineVariable", "name": "c", "VariableType": 0},
      {"class": "TDefineVariable", "name": "p", "VariableType": 0},
      {"class": "TDefineVariable", "name": "n", "VariableType": 1},
      {"class": "TKLibrary", "Source": ["extern \"libm.so.6\" float cosf(float x);\n",
        "extern \"libm.so.6\" double pow(double, double);\n", "extern \"libc.so.6\" int strlen(string);"]}],
    "OnUpdate": [{"class": "TKExpression", "Expression": "c = cosf(0.5); p = pow(3, 0.5) * pow(2, 10); n = strlen(\"voxa\");"}]})");
  ASSERT_EQ(Voxa("build natives.json -o natives.dat").status, 0);
  for (const char* project : {"natives.json", "natives.dat"}) {
    SCOPED_TRACE(project);
    RunResult run = Voxa(std::string("--headless --frames 1 --dump-state state.json ") + project);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string state = ReadFile(Path("state.json"));
    for (const char* expected : {"\"FloatValue\": 0.87758255,", "\"FloatValue\": 1773.62,", "\"IntValue\": 4,"})
      EXPECT_NE(state.find(expected), std::string::npos) << expected << "\n" << state;
  }
}

TEST_F(ScriptCommandLine, CompiledCodeDumpsAsInstructionsThatBuildToTheSameBytes) {
  const std::string examples = std::string(VOXA_SOURCE_DIR) + "/examples/";
  WriteFile("switch.json", R"({"class": "TKApplication", "Content": [
      {"class": "TDefineVariable", "name": "v", "VariableType": 1},
      {"class": "TKLibrary", "Source": "extern \"libm.so.6\" double pow(double, double);"}],
    "OnUpdate": [{"class": "TKExpression",
      "Expression": "switch (v) { case 1: v = 2; break; case 2: case 3: case 5: v = 0; } v = (int)pow(2, 3);"}]})");
  for (const std::string& source :
       {examples + "reflex.json", examples + "clear_color_cycle.json", Path("switch.json")}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(Voxa("build '" + source + "' -o first.dat").status, 0);
    RunResult dump = Voxa("dump first.dat -o first.json");
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(ReadFile(Path("first.json")).find("Source"), std::string::npos);
    ASSERT_EQ(Voxa("build first.json -o second.dat").status, 0);
    EXPECT_EQ(ReadFile(Path("second.dat")), ReadFile(Path("first.dat")));
  }
}

TEST_F(ScriptCommandLine, EveryErrorIsReportedAndNothingIsWritten) {
  WriteFile("game.json", R"({"class": "TKApplication", "OnUpdate": [{"class": "TKExpression",
    "Expression": "float x = App.Tiem;\nint n = \"text\";\nfoo(1);"}]})");
  const std::string expected =
      "game.json: $.OnUpdate[0].Expression:1:15: TKApplication has no property 'Tiem' (did you mean 'Time'?)\n"
      "game.json: $.OnUpdate[0].Expression:2:9: the initializer of 'n' must be int, not string\n"
      "game.json: $.OnUpdate[0].Expression:3:1: unknown function 'foo'\n";
  RunResult build = Voxa("build game.json -o game.dat");
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.err, expected);
  EXPECT_FALSE(std::filesystem::exists(Path("game.dat")));
  RunResult run = Voxa("--headless --frames 1 game.json");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, expected);
}

std::string VersionProject(const std::string& code) {
  return R"({"class": "TKApplication", "Content": [{"class": "TDefineVariable", "name": "version", "VariableType": 1}],
    "OnUpdate": [{"class": "TKExpression", "Expression": ")" +
         code + R"("}]})";
}

TEST_F(ScriptCommandLine, WatchRestartsAfterAChangeAndKeepsRunningThroughABrokenBuild) {
  WriteFile("game.json", VersionProject("version = 1;"));
  WriteFile("broken.json", VersionProject("version = nonsense;"));
  WriteFile("fixed.json", VersionProject("version = 2; quit();"));
  // The run only ends once the fixed project has been built and started; the
  // guard ends it after 30 s otherwise.
  WriteFile("watch.sh", std::string("'") + VOXA_BINARY + R"(' --headless --watch game.json --dump-state state.json &
run=$!
( sleep 30; kill $run 2>/dev/null ) &
guard=$!
sleep 1; cp broken.json game.json
sleep 1; cp fixed.json game.json
wait $run
status=$?
kill $guard 2>/dev/null
exit $status
)");
  RunResult run = Run("sh", "watch.sh");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "game.json: $.OnUpdate[0].Expression:1:11: unknown name 'nonsense'\n");
  EXPECT_NE(
      ReadFile(Path("state.json"))
          .find("\"name\": \"version\",\n      \"VariableType\": 1,\n      \"FloatValue\": 0,\n      \"IntValue\": 2"),
      std::string::npos);
}

TEST_F(ScriptCommandLine, ExampleGameReactsToTheKeyAndMatchesItsPicture) {
  // Green comes at 1.65 s; space goes down in frame 25 (2.5 s): 847 ms, a slow round, purple.
  WriteFile("press.txt", "frame 25 key down 0x20\nframe 26 key up 0x20\n");
  const std::string examples = std::string(VOXA_SOURCE_DIR) + "/examples/";
  RunResult run = Voxa(
      "--headless --frames 27 --step 0.1 --size 320x180 --replay-input press.txt "
      "--dump-state state.json --screenshot reflex.png '" +
      examples + "reflex.json'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(Path("state.json")).find(R"x("Caption": "Reflex - round 1: 847 ms (best 847, average 847)")x"),
            std::string::npos);
  std::filesystem::copy_file(examples + "reflex.png", Path("golden.png"));
  const testing::Image picture = ReadPng("reflex.png"), golden = ReadPng("golden.png");
  ASSERT_EQ(picture.width, golden.width);
  ASSERT_EQ(picture.height, golden.height);
  for (auto [x, y] : {std::pair{0, 0}, {160, 90}, {319, 179}}) {
    const uint8_t* expected = golden.At(x, y);
    EXPECT_TRUE(testing::PixelNear(picture, x, y, {expected[0], expected[1], expected[2], expected[3]}));
  }
}

TEST_F(ScriptCommandLine, WatchNeedsATextProject) {
  WriteFile("game.json", VersionProject("quit();"));
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  RunResult run = Voxa("--headless --watch game.dat");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("voxa: --watch needs a text project (.json)\n", 0), 0u) << run.err;
}

}  // namespace
}  // namespace voxa
