// Scripts through the real program: building, running a text project directly,
// and what errors look like to a person.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::RunResult;

// The subclass adds no members of its own; it exists so that these tests form a suite under their
// own name.
class ScriptCommandLine : public testing::VoxaProcess {};

// The score gains bonus(1) = 10 per update, so after n frames it is 10 * n. ClearColor.R depends
// on App.Time alone, which makes the clock visible in the dumped state. The \n inside the raw
// string stays two characters in C++ and becomes a line break only when the JSON is read.
const char kGame[] = R"({"class": "TKApplication", "Content": [
    {"class": "TDefineVariable", "name": "score", "VariableType": 1},
    {"class": "TKLibrary", "name": "rules", "Source": "int bonus(int frame) { return frame * 10; }"}],
  "OnUpdate": [{"class": "TKExpression", "name": "tick",
                "Expression": "score += bonus(1);\nApp.ClearColor.R = frac(App.Time * 0.25);"}]})";

TEST_F(ScriptCommandLine, TextProjectRunsDirectlyAndTheStateKeepsItsNames) {
  WriteFile("game.json", kGame);
  // Three frames of half a second put App.Time at 1.5 in the last update, and the fixed step keeps
  // the numbers independent of the machine's speed.
  RunResult run = Voxa("--headless --frames 3 --step 0.5 --dump-state state.json game.json");
  // Stop here on a failed run: the state checked below would be missing, and stderr says why the
  // run failed.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string state = ReadFile(Path("state.json"));
  // The whole run of fields after the name is matched, so the 30 can only be the score's own
  // value: three updates of 10. FloatValue stays 0 because the script writes only the field that
  // belongs to the variable's type.
  EXPECT_NE(
      state.find("\"name\": \"score\",\n      \"VariableType\": 1,\n      \"FloatValue\": 0,\n      \"IntValue\": 30"),
      std::string::npos)
      << state;
  // The library's name has to reach the dump as well, not only the names of variables.
  EXPECT_NE(state.find("\"name\": \"rules\""), std::string::npos);
  // frac(1.5 * 0.25) = 0.375, so the clock had already reached 1.5 when the third update ran. The
  // other three channels are never assigned and stay 0.
  EXPECT_NE(state.find("\"ClearColor\": [0.375, 0, 0, 0]"), std::string::npos);
}

// The same project goes through the binary form: two updates of 10 give 20. Only the value is
// searched for, not the name beside it.
TEST_F(ScriptCommandLine, BuiltProjectRunsLikeTheTextOne) {
  WriteFile("game.json", kGame);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  ASSERT_EQ(Voxa("--headless --frames 2 --step 0.5 --dump-state built.json game.dat").status, 0);
  EXPECT_NE(ReadFile(Path("built.json")).find("\"IntValue\": 20"), std::string::npos);
}

// The library sits in Content, which the runtime never updates: its variables are
// still set before the first code of OnLoaded runs, and only once.
TEST_F(ScriptCommandLine, ALibrarysVariablesAreSetOnceBeforeAnyCodeRuns) {
  // The caption brings three values together: seen keeps best as it was in OnLoaded (1.5), best
  // grows to 1.5 + 3 * 0.25 = 2.25, and frames reaches 3. If the initializers ran again before an
  // update, best and frames would fall back and the caption would differ.
  WriteFile("game.json", R"({"class": "TKApplication", "Content": [
      {"class": "TKLibrary", "name": "rules",
       "Source": "int frames; float best = 1.5; string seen; void tick() { frames++; best += 0.25; }"}],
    "OnLoaded": [{"class": "TKExpression", "Expression": "seen = \"loaded with \" + best;"}],
    "OnUpdate": [{"class": "TKExpression", "Expression": "tick(); App.Caption = seen + \", \" + best + \" after \" + frames;"}]})");
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  // Both forms must give the same caption. The second run writes state.json again, so each check
  // reads the file of the run just before it.
  for (const char* project : {"game.json", "game.dat"}) {
    SCOPED_TRACE(project);
    RunResult run = Voxa(std::string("--headless --frames 3 --step 0.5 --dump-state state.json ") + project);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFile(Path("state.json")).find("\"Caption\": \"loaded with 1.5, 2.25 after 3\""), std::string::npos)
        << ReadFile(Path("state.json"));
  }
}

TEST_F(ScriptCommandLine, ExternalFunctionsAnswerAsDeclaredInTheTextAndTheBuiltProject) {
  // Each declaration covers a different way of passing values: float to float, two doubles to a
  // double, and a string to an int. The script's own numbers are floats, so the pow call also
  // needs a conversion in both directions.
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
    // The values are cos(0.5), then 1.7320508 * 1024 = 1773.62, and the four letters of the
    // string. The comma at the end of each pattern closes the number, so 4 cannot match the start
    // of a longer one such as 42.
    for (const char* expected : {"\"FloatValue\": 0.87758255,", "\"FloatValue\": 1773.62,", "\"IntValue\": 4,"})
      EXPECT_NE(state.find(expected), std::string::npos) << expected << "\n" << state;
  }
}

// Collects the numbers of each line of OBJ text that starts with the given keyword, one row per
// line in file order. "v 1 2 3" read with the head "v" gives the row {1, 2, 3}; text without such
// a line gives no rows.
std::vector<std::vector<float>> ObjRows(const std::string& obj, const std::string& head) {
  std::vector<std::vector<float>> rows;
  std::istringstream lines(obj);
  for (std::string line; std::getline(lines, line);) {
    // The space after the keyword matters: without it "v" would also pick up the "vt" and "vn"
    // lines.
    if (!line.starts_with(head + " ")) continue;
    std::istringstream words(line.substr(head.size()));
    rows.emplace_back();
    // Reading ends at the first word that is not a number or at the end of the line, so a row is
    // as long as the line has leading numbers and the callers check its size.
    for (float value; words >> value;) rows.back().push_back(value);
  }
  return rows;
}

// One project serves three tests, each exporting one of the objects by its name. In the slope,
// Color is taken from TexCoord before TexCoord[0] is mirrored, and the test relies on that order.
// The ball's function is zero where x² + y² + z² = 0.25, a sphere of radius 0.5.
const char kElementHosts[] = R"({"class": "TKApplication", "Content": [
  {"class": "TKBitmap", "name": "ramp", "Width": 5, "Height": 3, "Producers": [
    {"class": "TBitmapExpression", "Expression": "Pixel = vector4(X, Y, 0, 1); Pixel.B = Pixel.R * 0.5;"}]},
  {"class": "TMesh", "name": "slope", "Producers": [{"class": "TMeshBox", "Grid2DOnly": true, "XCount": 1, "YCount": 1},
    {"class": "TMeshExpression", "VertexColors": true, "HasTexCoords": true, "AutoNormals": false,
     "Expression": "Position.Z = Position.X + 1; Color = vector4(TexCoord.X, TexCoord.Y, 1, 1); Normal = vector3(0, 1, 0); TexCoord[0] = 1 - TexCoord[0];"}]},
  {"class": "TMesh", "name": "ball", "Producers": [{"class": "TMeshImplicit", "GridSize": 0.1, "Functions": [
    {"class": "TImplicitExpression", "Expression": "this.X * this.X + this.Y * this.Y + this.Z * this.Z - 0.25"}]}]}]})";

TEST_F(ScriptCommandLine, PerPixelSourcePaintsTheExportedBitmap) {
  WriteFile("hosts.json", kElementHosts);
  RunResult run = Voxa("export hosts.json ramp -o ramp.png");
  ASSERT_EQ(run.status, 0) << run.err;
  // The size is asserted before any pixel is read, because the table below addresses pixels up to
  // column 4 and row 2.
  const auto image = ReadPng("ramp.png");
  ASSERT_EQ(image.width, 5);
  ASSERT_EQ(image.height, 3);
  // X runs 0 to 1 left to right, Y 0 to 1 bottom to top; the picture's first row is the top.
  // clang-format off
  const struct { int x, y; uint8_t r, g, b; } kPixels[] = {
      {0, 0, 0, 255, 0}, {4, 0, 255, 255, 128}, {2, 1, 128, 128, 64}, {1, 2, 64, 0, 32}, {4, 2, 255, 0, 128}};
  // clang-format on
  for (const auto& p : kPixels) {
    // Coordinates are spread over size - 1: column 1 of 5 is X = 0.25, giving red 0.25 * 255 =
    // 63.75, stored as 64, and blue half of that, 32. The middle pixel (2, 1) has X = Y = 0.5,
    // hence 128, 128 and 64.
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // A difference of one allows for either way of rounding a channel to a byte. Alpha needs no
    // such room, since the script sets it to exactly 1.
    EXPECT_NEAR(image.At(p.x, p.y)[0], p.r, 1);
    EXPECT_NEAR(image.At(p.x, p.y)[1], p.g, 1);
    EXPECT_NEAR(image.At(p.x, p.y)[2], p.b, 1);
    EXPECT_EQ(image.At(p.x, p.y)[3], 255);
  }
}

TEST_F(ScriptCommandLine, PerVertexSourceShapesTheExportedMesh) {
  WriteFile("hosts.json", kElementHosts);
  RunResult run = Voxa("export hosts.json slope -o slope.obj");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string obj = ReadFile(Path("slope.obj"));
  // Positions, texture coordinates and normals are separate lists in the file. The loop below
  // pairs them by index, which is why all three sizes are asserted first.
  const auto vertices = ObjRows(obj, "v"), texCoords = ObjRows(obj, "vt"), normals = ObjRows(obj, "vn");
  ASSERT_EQ(vertices.size(), 9u) << obj;
  ASSERT_EQ(texCoords.size(), 9u);
  ASSERT_EQ(normals.size(), 9u);
  for (size_t i = 0; i < vertices.size(); i++) {
    SCOPED_TRACE(i);
    const std::vector<float>& v = vertices[i];
    // The vertex colours follow the position on the same line: x y z r g b. The size check must
    // come before v[3] to v[5] are read.
    ASSERT_EQ(v.size(), 6u) << "position and colour";
    EXPECT_EQ(v[2], v[0] + 1);
    // The colour took the texture coordinate before the script mirrored it.
    EXPECT_NEAR(v[3], 1 - texCoords[i][0], 1.0 / 255);
    // The tolerance is one step of an 8-bit colour channel. Green comes from the second texture
    // coordinate, which the script leaves alone, so it is compared without mirroring.
    EXPECT_NEAR(v[4], texCoords[i][1], 1.0 / 255);
    EXPECT_EQ(v[5], 1);
    // The box's own coordinate runs with x as (x + 1) / 2; mirrored it is 1 - (x + 1) / 2 = (1 -
    // x) / 2. At x = -1 the file therefore holds 1, and at x = 1 it holds 0.
    EXPECT_NEAR(texCoords[i][0], (1 - v[0]) / 2, 1e-6);
    // Comparing the whole row also fails if a normal has more or fewer than three numbers.
    EXPECT_EQ(normals[i], (std::vector<float>{0, 1, 0}));
  }
}

TEST_F(ScriptCommandLine, ImplicitSurfaceSourceGivesTheExportedSurface) {
  WriteFile("hosts.json", kElementHosts);
  RunResult run = Voxa("export hosts.json ball -o ball.obj");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto vertices = ObjRows(ReadFile(Path("ball.obj")), "v");
  // Without this check an empty mesh would pass, since the loop below would have nothing to
  // compare.
  ASSERT_FALSE(vertices.empty());
  // Every vertex must lie at distance 0.5 from the origin. The surface is approximated on a grid
  // of 0.1, so a deviation of a tenth of a cell is accepted.
  for (const std::vector<float>& v : vertices)
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5, 0.01);
}

TEST_F(ScriptCommandLine, ParticleAndCharacterSourceRunsForEachElement) {
  // The scripts copy what they see of each character or particle into named variables, since only
  // those can be looked up in the dumped state. emitGreen is read before the script sets the green
  // channel to 0.25, so it shows the colour the particle arrived with.
  WriteFile("draw.json", R"({"class": "TKApplication", "Content": [
      {"class": "TDefineVariable", "name": "chars", "VariableType": 1},
      {"class": "TDefineVariable", "name": "emitted", "VariableType": 1},
      {"class": "TDefineVariable", "name": "emitDirection", "VariableType": 0},
      {"class": "TDefineVariable", "name": "emitGreen", "VariableType": 0}],
    "OnRender": [
      {"class": "TRenderText", "Text": "abc", "RenderCharExpression": "chars += this.CharI + 1; this.CharY = sin(this.CharI);"},
      {"class": "TRenderParticles", "ParticlesPerSecond": 10, "ParticleLifetime": 1, "Direction": 0.5,
       "OnEmitExpression": "emitted++; emitDirection = this.EmitDirection; emitGreen = this.EmitColor.G; this.EmitColor.G = 0.25;"}]})");
  RunResult run = Voxa("--headless --frames 4 --step 0.25 --dump-state state.json draw.json");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string state = ReadFile(Path("state.json"));
  // Returns a field's value as raw text: it finds the component by name, then the first such field
  // after it, and cuts at the next comma or line end. The 4 added to the field's length covers its
  // two quotes, the colon and the space. An unknown name gives "(missing)", which fails the
  // equality checks readably.
  auto value = [&](const std::string& name, const std::string& field) {
    const size_t at = state.find("\"name\": \"" + name + "\"");
    if (at == std::string::npos) return std::string("(missing)");
    const size_t start = state.find("\"" + field + "\": ", at) + field.size() + 4;
    return state.substr(start, state.find_first_of(",\n", start) - start);
  };
  // One frame adds (0 + 1) + (1 + 1) + (2 + 1) = 6, and four frames make 24.
  EXPECT_EQ(value("chars", "IntValue"), "24") << "characters 0, 1, 2 in each of four frames";
  EXPECT_NE(value("emitted", "IntValue"), "0");
  // The emitter's Direction of 0.5 must reach the script as the particle's own EmitDirection.
  EXPECT_EQ(value("emitDirection", "FloatValue"), "0.5");
  EXPECT_EQ(value("emitGreen", "FloatValue"), "1") << "each particle starts white";
}

TEST_F(ScriptCommandLine, CompiledCodeDumpsAsInstructionsThatBuildToTheSameBytes) {
  const std::string examples = std::string(VOXA_SOURCE_DIR) + "/examples/";
  // This small project adds what the round trip needs to cover beyond the examples: a switch with
  // several labels on one body, a cast, and a call to an external function.
  WriteFile("switch.json", R"({"class": "TKApplication", "Content": [
      {"class": "TDefineVariable", "name": "v", "VariableType": 1},
      {"class": "TKLibrary", "Source": "extern \"libm.so.6\" double pow(double, double);"}],
    "OnUpdate": [{"class": "TKExpression",
      "Expression": "switch (v) { case 1: v = 2; break; case 2: case 3: case 5: v = 0; } v = (int)pow(2, 3);"}]})");
  // Each source goes from text to first.dat, to dumped instructions in first.json, and back to
  // second.dat. Equal bytes at both ends mean the dump loses nothing the binary holds.
  for (const std::string& source : {examples + "reflex.json", examples + "clear_color_cycle.json",
                                    examples + "scripted_shapes.json", Path("switch.json")}) {
    SCOPED_TRACE(source);
    // The single quotes keep the path one argument even if the source directory has a space in its
    // name.
    ASSERT_EQ(Voxa("build '" + source + "' -o first.dat").status, 0);
    RunResult dump = Voxa("dump first.dat -o first.json");
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(ReadFile(Path("first.json")).find("\"Source\""), std::string::npos) << "the source text is gone";
    ASSERT_EQ(Voxa("build first.json -o second.dat").status, 0);
    EXPECT_EQ(ReadFile(Path("second.dat")), ReadFile(Path("first.dat")));
  }
}

TEST_F(ScriptCommandLine, EveryErrorIsReportedAndNothingIsWritten) {
  // Three independent mistakes on three lines show that compilation goes on after an error.
  // Columns count from 1: in "float x = App.Tiem;" the wrong property starts at character 15,
  // after the dot.
  WriteFile("game.json", R"({"class": "TKApplication", "OnUpdate": [{"class": "TKExpression",
    "Expression": "float x = App.Tiem;\nint n = \"text\";\nfoo(1);"}]})");
  const std::string expected =
      "game.json: $.OnUpdate[0].Expression:1:15: TKApplication has no property 'Tiem' (did you mean 'Time'?)\n"
      "game.json: $.OnUpdate[0].Expression:2:9: the initializer of 'n' must be int, not string\n"
      "game.json: $.OnUpdate[0].Expression:3:1: unknown function 'foo'\n";
  // Building and running directly must give the same text and the same status. The text is
  // compared as a whole, so any further output on stderr fails the test too.
  RunResult build = Voxa("build game.json -o game.dat");
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.err, expected);
  // A failed build must not leave an output file that could be taken for a good one.
  EXPECT_FALSE(std::filesystem::exists(Path("game.dat")));
  RunResult run = Voxa("--headless --frames 1 game.json");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, expected);
}

// The code is pasted into a JSON string as it is, so it must not contain double quotes,
// backslashes or line breaks.
std::string VersionProject(const std::string& code) {
  return R"({"class": "TKApplication", "Content": [{"class": "TDefineVariable", "name": "version", "VariableType": 1}],
    "OnUpdate": [{"class": "TKExpression", "Expression": ")" +
         code + R"("}]})";
}

TEST_F(ScriptCommandLine, WatchRestartsAfterAChangeAndKeepsRunningThroughABrokenBuild) {
  // Only the fixed version calls quit(), so the process cannot end by itself while the first
  // version runs or after the broken one is copied over it.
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
  // The script ends with the status that wait gives for the watched process, so 0 here means it
  // stopped by itself and was not killed by the guard.
  RunResult run = Run("sh", "watch.sh");
  EXPECT_EQ(run.status, 0) << run.err;
  // Exactly two lines are allowed: the broken copy gives its compile error and no restart, the
  // fixed one gives the restart message. An error repeated while the broken file stays unchanged
  // would show up here.
  EXPECT_EQ(run.err,
            "game.json: $.OnUpdate[0].Expression:1:11: unknown name 'nonsense'\n"
            "voxa: game.json changed; restarting\n");
  // The dump holds 2, so it comes from the restarted project and not from the first version.
  EXPECT_NE(
      ReadFile(Path("state.json"))
          .find("\"name\": \"version\",\n      \"VariableType\": 1,\n      \"FloatValue\": 0,\n      \"IntValue\": 2"),
      std::string::npos);
}

TEST_F(ScriptCommandLine, ExampleGameReactsToTheKeyAndMatchesItsPicture) {
  // Green comes at 1.65 s; space goes down in frame 25 (2.5 s): 847 ms, a slow round, purple.
  WriteFile("press.txt", "frame 25 key down 0x20\nframe 26 key up 0x20\n");
  const std::string examples = std::string(VOXA_SOURCE_DIR) + "/examples/";
  // The golden picture depends on the frame count, the step, the size and the replayed key
  // together; changing one of them calls for a new picture.
  RunResult run = Voxa(
      "--headless --frames 27 --step 0.1 --size 320x180 --replay-input press.txt "
      "--dump-state state.json --screenshot reflex.png '" +
      examples + "reflex.json'");
  ASSERT_EQ(run.status, 0) << run.err;
  // The raw string needs the delimiter x because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_NE(ReadFile(Path("state.json")).find(R"x("Caption": "Reflex - round 1: 847 ms (best 847, average 847)")x"),
            std::string::npos);
  // The purple of a slow round, its time in the middle, the countdown and the scores on screen.
  testing::CompareWithGoldenAt(examples + "reflex", ReadPng("reflex.png"));
}

TEST_F(ScriptCommandLine, WatchNeedsATextProject) {
  // The project quits by itself, so the test would still finish if the option were accepted for a
  // built file.
  WriteFile("game.json", VersionProject("quit();"));
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  RunResult run = Voxa("--headless --watch game.dat");
  // Wrong use of the options gives status 2, unlike the 1 of a project that fails to compile or
  // run.
  EXPECT_EQ(run.status, 2);
  // rfind with position 0 only tests the start of the text, so further lines may follow the
  // message.
  EXPECT_EQ(run.err.rfind("voxa: --watch needs a text project (.json)\n", 0), 0u) << run.err;
}

}  // namespace
}  // namespace voxa

namespace voxa {
namespace {

// A script error says where: the project's file, the code list's path and the
// source line and column of a text project run directly, the instruction's
// position in a built one. A library's functions are found in its source.
TEST_F(ScriptCommandLine, ARunTimeErrorNamesTheFileTheCodeListAndTheLine) {
  // An array of 4 takes indexes 0 to 3, and the first code list sets i to 4. The second list then
  // fails on its second line, before the third can call the library with the same index.
  WriteFile("game.json", R"({"class": "TKApplication", "Content": [
    {"class": "TDefineArray", "name": "slots", "VariableType": 1, "Size1": 4},
    {"class": "TDefineVariable", "name": "i", "VariableType": 1},
    {"class": "TKLibrary", "Source": "int first() {\n  return slots[0];\n}\nint at(int k) {\n  return slots[k];\n}"}],
  "OnUpdate": [{"class": "TKExpression", "Expression": "i = 4;"},
               {"class": "TKExpression", "Expression": "int j = i;\nslots[j] = 1;"},
               {"class": "TKExpression", "Expression": "slots[0] = at(i);"}]})");
  const testing::RunResult text = Voxa("--headless --frames 2 game.json");
  EXPECT_EQ(text.status, 1);
  // The pattern stops after the line number, so the column is left open.
  EXPECT_NE(text.err.find("game.json: $.OnUpdate[1].Expression:2:"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find(": element 4 outside an array of 4"), std::string::npos) << text.err;
  // The 13 characters of the failing statement are replaced by a valid one of the same length. The
  // second code list now passes, and the third reaches at(4), which fails inside the library.
  WriteFile(
      "library.json",
      ReadFile(Path("game.json")).replace(ReadFile(Path("game.json")).find("slots[j] = 1;"), 13, "slots[0] = 1;"));
  const testing::RunResult inLibrary = Voxa("--headless --frames 2 library.json");
  EXPECT_NE(inLibrary.err.find("library.json: $.Content[2].Source:5:"), std::string::npos) << inLibrary.err;
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  const testing::RunResult built = Voxa("--headless --frames 2 game.dat");
  EXPECT_EQ(built.status, 1);
  // Here the message follows the path directly, with no line or column in between, and the
  // position comes in the parentheses after it.
  EXPECT_NE(built.err.find("game.dat: $.OnUpdate[1].Expression: element 4 outside an array of 4 ("), std::string::npos)
      << built.err;
}

}  // namespace
}  // namespace voxa

namespace voxa {
namespace {

// keyDown, playSound and print, as a game uses them: keys and the mouse button
// replayed, the sound rendered, the line on stderr.
TEST_F(ScriptCommandLine, KeyDownPlaySoundAndPrintDoWhatTheySay) {
  // The beep lasts 0.2 s while eight frames cover about 0.13 s, so the sound is still within its
  // length when the recording ends.
  WriteFile("game.json", R"({"class": "TKApplication", "Content": [
    {"class": "TDefineVariable", "name": "held", "VariableType": 1},
    {"class": "TDefineVariable", "name": "clicks", "VariableType": 1},
    {"class": "TSound", "name": "beep", "Length": 0.2, "Volume": 0.5}],
  "OnLoaded": [{"class": "TKExpression",
                "Expression": "print(\"score \", 3, \" time \", 1.5); playSound(beep, 60);"}],
  "OnUpdate": [{"class": "TKExpression", "Expression": "held += keyDown('<'); clicks += keyDown('{');"}]})");
  WriteFile("input.txt", "frame 2 key down 0x25\nframe 3 mouse 10 10 buttons 1\nframe 5 key up 0x25\n");
  const testing::RunResult run = Voxa(
      "--headless --step 0.0166667 --frames 8 --replay-input input.txt --wav out.wav --dump-state state.json "
      "game.json");
  ASSERT_EQ(run.status, 0) << run.err;
  // print joins its arguments without a separator of its own and ends the line; the spaces come
  // from the strings. The comparison is exact, so nothing else may appear on stderr.
  EXPECT_EQ(run.err, "score 3 time 1.5\n");
  const std::string state = ReadFile(Path("state.json"));
  // The key is down in frames 2, 3 and 4 and up again from frame 5, which makes three counted
  // updates.
  EXPECT_NE(
      state.find("\"name\": \"held\",\n      \"VariableType\": 1,\n      \"FloatValue\": 0,\n      \"IntValue\": 3"),
      std::string::npos)
      << state;
  EXPECT_NE(
      state.find("\"name\": \"clicks\",\n      \"VariableType\": 1,\n      \"FloatValue\": 0,\n      \"IntValue\": 3"),
      std::string::npos)
      << state;
  std::vector<StereoFrame> frames;
  ASSERT_TRUE(ReadWav(ReadFile(Path("out.wav")), frames));
  float peak = 0;
  // Only loudness is tested, not the waveform: the largest absolute sample of the left channel has
  // to rise clearly above silence.
  for (const StereoFrame& frame : frames) peak = std::max(peak, std::fabs(frame.Left));
  EXPECT_GT(peak, 0.05f);
}

}  // namespace
}  // namespace voxa
