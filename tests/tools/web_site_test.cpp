// A web site must hold everything the page fetches, by the names the page asks
// for, and nothing may be written when the project cannot be played.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

namespace fs = std::filesystem;

// A game that reads a level from a file beside it, in a folder of its own.
constexpr const char* kGameWithALevel = R"({"class": "TKApplication", "Content": [
  {"class": "TDefineArray", "name": "level", "VariableType": 4, "Size1": 0},
  {"class": "TKFile", "name": "levelFile", "FileName": "data/level.bin", "TargetArray": "level"}],
  "OnLoaded": [{"class": "TFileAction", "File": "levelFile", "Action": 0}]})";

class WebSite : public testing::VoxaProcess {
 protected:
  void SetUp() override {
    VoxaProcess::SetUp();
    // The runtime's files are copied, not read: stand-ins do.
    fs::create_directories(dir / "runtime");
    WriteFile("runtime/voxa.js", "// the runtime's script");
    // The length is given because the bytes start with a NUL: built from the pointer alone, the
    // string would be empty.
    WriteFile("runtime/voxa.wasm", std::string("\0asm", 4));
    fs::create_directories(dir / "game" / "data");
    WriteFile("game/game.json", kGameWithALevel);
    WriteFile("game/data/level.bin", "\x01\x02\x03");
  }
  // The runtime option is added here, so callers pass the project and the output only. The refusal
  // test calls Voxa itself, since one of its cases needs another runtime folder.
  testing::RunResult Web(const std::string& arguments) { return Voxa("web " + arguments + " --runtime runtime"); }
};

TEST_F(WebSite, HoldsThePageTheRuntimeAndTheProjectWithTheFilesItReads) {
  const testing::RunResult run = Web("game/game.json -o site");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("site/voxa.js")), ReadFile(Path("runtime/voxa.js")));
  EXPECT_EQ(ReadFile(Path("site/voxa.wasm")), ReadFile(Path("runtime/voxa.wasm")));
  EXPECT_EQ(ReadFile(Path("site/game.json")), kGameWithALevel);
  EXPECT_EQ(ReadFile(Path("site/data/level.bin")), "\x01\x02\x03");
  const std::string page = ReadFile(Path("site/index.html"));
  // The whole statement is matched, brackets and semicolon included, so an extra, missing or
  // reordered name fails.
  EXPECT_NE(page.find(R"(const gameFiles = ["game.json", "data/level.bin"];)"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>game</title>"), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder is left in the page";
}

TEST_F(WebSite, ABuiltProjectIsShippedAsItIs) {
  ASSERT_EQ(Voxa("build game/game.json -o game/game.dat").status, 0);
  const testing::RunResult run = Web("game/game.dat -o site");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Path("site/game.dat")), ReadFile(Path("game/game.dat")));
  // The list holds game.dat alone, with no separate entry for data/level.bin.
  EXPECT_NE(ReadFile(Path("site/index.html")).find(R"(const gameFiles = ["game.dat"];)"), std::string::npos);
}

TEST_F(WebSite, NothingIsWrittenForAGameThatCannotBePlayedThere) {
  WriteFile("broken.json",
            R"({"class": "TKApplication", "OnUpdate": [{"class": "TKExpression", "Expression": "nonsense;"}]})");
  // Seen from the game folder this path leads to runtime/voxa.js, which exists, so the refusal is
  // about where the file lies, not about a missing one.
  WriteFile("outside.json", R"({"class": "TKApplication", "Content": [
    {"class": "TKFile", "FileName": "../runtime/voxa.js"}]})");
  struct Case {
    const char* arguments;
    const char* message;
  };
  WriteFile("game/clash.json", R"({"class": "TKApplication", "Content": [
    {"class": "TKFile", "FileName": "voxa.js"}]})");
  // The clashing file has to exist, or the run could fail for its absence instead of its name.
  WriteFile("game/voxa.js", "// the game's own script");
  const Case cases[] = {
      {"broken.json -o site --runtime runtime", "unknown name 'nonsense'"},
      {"game/game.json -o site --runtime nowhere", "no browser runtime (voxa.js and voxa.wasm) in \"nowhere\""},
      {"game/outside.json -o site --runtime runtime", "which lies outside its folder"},
      {"game/clash.json -o site --runtime runtime", R"(the project's file "voxa.js" has the name of the page's own)"},
  };
  fs::copy_file(dir / "outside.json", dir / "game" / "outside.json");
  // The cases share one output folder, so a case that wrongly creates it makes the later ones fail
  // too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const testing::RunResult run = Voxa(std::string("web ") + c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "site"));
  }
}

}  // namespace
}  // namespace voxa
