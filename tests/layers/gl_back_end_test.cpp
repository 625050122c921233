// Only the back-end files reach GL's entry points: the loader and the drivers.
// Everything else draws through the driver and may name GL's constants alone
// (render/gl_constants.h), so a second back-end or the null driver stands in for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace voxa {
namespace {

bool IsBackEndFile(const std::string& name) { return name.starts_with("gl_api.") || name.starts_with("gl_drivers"); }

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GLBackEnd, OnlyTheLoaderAndTheDriversIncludeTheEntryPoints) {
  const char* layers[] = {"math", "core", "platform", "vm", "scene", "render", "audio", "files", "app", "tools"};
  std::vector<std::string> including;
  for (const char* layer : layers)
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VOXA_SOURCE_DIR) + "/" + layer)) {
      const std::string name = entry.path().filename().string();
      if (Contents(entry.path()).find("#include \"render/gl_api.h\"") == std::string::npos) continue;
      including.push_back(name);
      EXPECT_TRUE(std::string(layer) == "render" && IsBackEndFile(name))
          << layer << "/" << name << " calls GL around the driver";
    }
  EXPECT_FALSE(including.empty()) << "the back-end was found";
}

}  // namespace
}  // namespace voxa
