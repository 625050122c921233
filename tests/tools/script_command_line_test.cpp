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

}  // namespace
}  // namespace voxa
