// Two applications run one after the other in one process, as a --watch restart
// does: the second starts clean and shows what the first showed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application_script_host.h"
#include "app/runtime.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/render_host.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::Image;

class SecondRun : public testing::VoxaProcess {
 protected:
  // The runtime in this process, as the program runs it.
  int RunHere(const std::string& project, const std::string& screenshot) {
    std::vector<std::string> words = {
        "voxa",  "--headless",   "--frames",       "2",          "--step", "0.1", "--size",
        "96x32", "--screenshot", Path(screenshot), Path(project)};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    return RunRuntime(int(argv.size()), argv.data(), RuntimeTools{});
  }
};

// White text on black: the glyphs of the second run are its own textures, not
// the first run's names in a context that is gone (every letter a white block).
TEST_F(SecondRun, DrawsTextLikeTheFirst) {
  BuildProject("text", R"({"class": "TKApplication", "ClearColor": [0, 0, 0, 1],
    "OnRender": [{"class": "TUseMaterial", "Material": "plain"},
                 {"class": "TRenderText", "Text": "VOXA", "Scale": 4}],
    "Content": [{"class": "TMaterial", "name": "plain", "Light": false}]})");
  ASSERT_EQ(RunHere("text.dat", "first.png"), 0);
  ASSERT_EQ(RunHere("text.dat", "second.png"), 0);
  const Image first = ReadPng("first.png"), second = ReadPng("second.png");
  ASSERT_EQ(first.width, 96);
  ASSERT_EQ(second.width, 96);
  ASSERT_EQ(first.height, second.height);
  // The glyphs have holes and gaps: a fair share of the text's band is dark.
  int lit = 0, band = 0;
  for (int y = 4; y < 28; y++)
    for (int x = 8; x < 88; x++, band++) lit += first.At(x, y)[0] > 128;
  EXPECT_GT(lit, band / 10);
  EXPECT_LT(lit, band * 6 / 10);
  int differing = 0;
  for (size_t i = 0; i < first.rgba.size(); i++) differing += first.rgba[i] != second.rgba[i];
  EXPECT_EQ(differing, 0) << "the second run draws other pixels";
}

// The same through the program: a --watch restart draws its text as a fresh run does.
TEST_F(SecondRun, WatchRestartDrawsTextLikeAFreshRun) {
  const std::string text = R"({"class": "TKApplication", "ClearColor": [0, 0, 0, 1],
    "OnRender": [{"class": "TUseMaterial", "Material": "plain"}, {"class": "TRenderText", "Text": "VOXA", "Scale": 4}],
    "Content": [{"class": "TMaterial", "name": "plain", "Light": false}])";
  WriteFile("game.json", text + "}");
  WriteFile("quits.json", text + R"(, "OnUpdate": [{"class": "TKExpression", "Expression": "quit();"}]})");
  const std::string options = " --headless --step 0.1 --size 96x32 --screenshot ";
  ASSERT_EQ(Voxa(options + "fresh.png quits.json").status, 0);
  // The guard ends the run after 30 s should the restart never come.
  WriteFile("watch.sh", "'" + std::string(VOXA_BINARY) + "'" + options + R"(restarted.png --watch game.json &
run=$!
( sleep 30; kill $run 2>/dev/null ) &
guard=$!
sleep 1; cp quits.json game.json
wait $run
status=$?
kill $guard 2>/dev/null
exit $status
)");
  testing::RunResult run = Run("sh", "watch.sh");
  ASSERT_EQ(run.status, 0) << run.err;
  const Image fresh = ReadPng("fresh.png"), restarted = ReadPng("restarted.png");
  ASSERT_EQ(restarted.width, 96);
  ASSERT_EQ(restarted.rgba.size(), fresh.rgba.size());
  int differing = 0;
  for (size_t i = 0; i < fresh.rgba.size(); i++) differing += fresh.rgba[i] != restarted.rgba[i];
  EXPECT_EQ(differing, 0) << "the restarted project draws other pixels";
}

// Once a run is over, its application, its renderer state and its context are
// out of reach: a late GL call finds null entry points, not the unloaded library.
TEST_F(SecondRun, NothingOfAFinishedRunIsReachable) {
  BuildProject("quiet", R"({"class": "TKApplication",
    "OnRender": [{"class": "TRenderText", "Text": "A"}],
    "Content": [{"class": "TKBitmap", "Width": 4, "Height": 4}]})");
  ASSERT_EQ(RunHere("quiet.dat", "quiet.png"), 0);
  EXPECT_EQ(RunningApplication(), nullptr);
  ASSERT_NE(GetRenderHost(), nullptr);
  EXPECT_EQ(GetRenderHost()->State(), nullptr);
  EXPECT_EQ(GetRenderHost()->Driver(), nullptr);
  EXPECT_EQ(glGenTextures, nullptr);
  EXPECT_EQ(glDeleteTextures, nullptr);
  EXPECT_EQ(glUseProgram, nullptr);
  EXPECT_FALSE(ShadersSupported || MultiTextureSupported || BufferObjectsSupported || FramebuffersSupported);
}

}  // namespace
}  // namespace voxa
