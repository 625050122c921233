// A bundle is what a player unpacks: it must run from wherever it lands, with
// the build tree and the libraries only this machine has out of reach.
#include "tools/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

namespace fs = std::filesystem;

// soname -> the path the loader resolves it to, from ldd's lines.
std::map<std::string, std::string> ResolvedLibraries(const std::string& lddOutput) {
  std::map<std::string, std::string> resolved;
  std::istringstream lines(lddOutput);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string soname, arrow, path;
    words >> soname >> arrow >> path;
    if (arrow == "=>") resolved[soname] = path;
  }
  return resolved;
}

class Bundle : public testing::VoxaProcess {
 protected:
  // The scripted-shapes example, bundled with a tarball, unpacked in a fresh
  // folder; the folder it was made in is gone.
  fs::path BundleElsewhere() {
    const std::string source = std::string(VOXA_SOURCE_DIR) + "/examples/scripted_shapes.json";
    const testing::RunResult made = Voxa("bundle '" + source + "' -o made/shapes --name shapes --tar");
    EXPECT_EQ(made.status, 0) << made.err;
    fs::create_directories(dir / "fresh");
    const testing::RunResult unpacked = Run("tar", "-xzf made/shapes.tar.gz -C fresh");
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    fs::remove_all(dir / "made");
    return dir / "fresh" / "shapes";
  }
};

TEST_F(Bundle, RunsFromAFreshFolderToItsGoldenPicture) {
  const fs::path game = BundleElsewhere();
  // Nothing of this machine's set-up but the path; a sanitizer build keeps its options.
  std::string environment = "-i PATH=/usr/bin:/bin";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) environment += std::string(" ") + name + "='" + value + "'";
  const testing::RunResult run =
      Run("env", environment + " '" + (game / "shapes").string() +
                     "' --headless --size 320x180 --frames 5 --step 0.1 --screenshot shown.png");
  ASSERT_EQ(run.status, 0) << run.err;
  testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/tests/golden/examples/scripted_shapes",
                               ReadPng("shown.png"));
  const std::string entry = ReadFile((game / "shapes.desktop").string());
  EXPECT_NE(entry.find("Exec=sh -c"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=shapes.png"), std::string::npos) << entry;
  EXPECT_EQ(testing::ReadPngFile((game / "shapes.png").string()).width, 64);
}

// ldd is the loader's own account: every library the game needs resolves into
// lib/, unless it is the system's or only the system's libraries need it.
TEST_F(Bundle, EveryLibraryButTheSystemsResolvesIntoTheBundle) {
  const fs::path game = BundleElsewhere();
  const testing::RunResult ldd = Run("ldd", "'" + (game / "shapes").string() + "'");
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  ASSERT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
  const std::map<std::string, std::string> resolved = ResolvedLibraries(ldd.out);
  std::set<std::string> systemClosure;
  for (const auto& [soname, path] : resolved) {
    if (!IsSystemLibrary(soname)) continue;
    for (const auto& [needed, where] : ResolvedLibraries(Run("ldd", "'" + path + "'").out))
      systemClosure.insert(needed);
  }
  const std::string lib = (game / "lib").string() + "/";
  for (const auto& [soname, path] : resolved) {
    if (path.rfind(lib, 0) == 0) continue;
    EXPECT_TRUE(IsSystemLibrary(soname) || systemClosure.contains(soname)) << soname << " => " << path;
  }
  for (const auto& file : fs::directory_iterator(game / "lib")) {
    const std::string soname = file.path().filename().string();
    ASSERT_TRUE(resolved.contains(soname)) << soname << " is bundled but not needed";
    EXPECT_EQ(resolved.at(soname), file.path().string());
  }
}

TEST_F(Bundle, AGameNameMustBeAFileName) {
  const std::string source = std::string(VOXA_SOURCE_DIR) + "/examples/hello.json";
  for (const char* name : {"../escape", "a/b", ".."}) {
    const testing::RunResult made = Voxa("bundle '" + source + "' -o out --name '" + name + "'");
    EXPECT_EQ(made.status, 1) << name;
    EXPECT_NE(made.err.find("cannot name the game"), std::string::npos) << made.err;
  }
  EXPECT_FALSE(fs::exists(dir / "escape"));
}

}  // namespace
}  // namespace voxa
