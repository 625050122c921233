// A source and the header of its name are one module: a name shared by two
// layers makes a reader (and any tool that pairs files by name) take one layer's
// file for the other's, as if a layer reached back up.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace voxa {
namespace {

TEST(LayerFiles, NoTwoLayersHaveAFileOfTheSameName) {
  const char* layers[] = {"math", "core", "platform", "vm", "scene", "render", "audio", "files", "app", "tools"};
  std::map<std::string, std::string> layerOfName;
  for (const char* layer : layers) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VOXA_SOURCE_DIR) + "/" + layer)) {
      const std::filesystem::path& path = entry.path();
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      const std::string name = path.stem().string();
      const auto [found, added] = layerOfName.emplace(name, layer);
      EXPECT_TRUE(added || found->second == layer)
          << name << " is the name of files in " << found->second << "/ and " << layer << "/";
    }
  }
  EXPECT_TRUE(layerOfName.contains("application")) << "the folders were read";
}

}  // namespace
}  // namespace voxa
