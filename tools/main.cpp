// The voxa executable: the authoring commands, else the runtime.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/all_classes.h"
#include "app/runtime.h"
#include "tools/cli.h"
#include "tools/text_format.h"
#include "tools/text_project.h"
#include "vm/vm.h"

namespace {

// "voxa 0.1.0", with " (commit 3ea5abc01234)" when the build knew its commit.
void PrintVersion() {
  const std::string commit = VOXA_COMMIT;
  std::printf("voxa %s%s\n", VOXA_VERSION, commit.empty() ? "" : (" (commit " + commit + ")").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    PrintVersion();
    return 0;
  }
  voxa::RegisterAllClasses();
  if (argc > 1 && voxa::IsToolCommand(argv[1])) return voxa::RunToolCommand(argc - 1, argv + 1);
  // The names of a text project built for this run, for its state dump.
  static voxa::TextProjectBuild textBuild;
  // A script error in a text project run directly names its source line.
  voxa::SetScriptSourceLocator(
      [](const voxa::TKComponentList& code, int32_t index) { return voxa::InstructionSource(textBuild, code, index); });
  voxa::RuntimeTools tools;
  tools.usage = voxa::kUsage.c_str();
  tools.writeStateText = [&](voxa::TKComponent& root) { return voxa::WriteNamedStateText(root, textBuild.names); };
  tools.buildTextProject = [&](const std::string& path, std::vector<uint8_t>& data, std::vector<std::string>& files,
                               std::string& errors) {
    if (!voxa::BuildTextProjectFile(path, textBuild, errors)) return false;
    data = textBuild.data;
    files = textBuild.files;
    return true;
  };
  const int status = voxa::RunRuntime(argc, argv, tools);
#ifdef __EMSCRIPTEN__
  // A main that waited for the page returns to no caller: only exit ends the run with its status.
  std::exit(status);
#endif
  return status;
}
