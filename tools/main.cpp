// The voxa executable: the authoring commands, else the runtime.
#include <string>

#include "app/all_classes.h"
#include "app/runtime.h"
#include "tools/cli.h"
#include "tools/text_format.h"
#include "tools/text_project.h"

int main(int argc, char** argv) {
  voxa::RegisterAllClasses();
  if (argc > 1 && voxa::IsToolCommand(argv[1])) return voxa::RunToolCommand(argc - 1, argv + 1);
  // The names of a text project built for this run, for its state dump.
  voxa::TextProjectBuild textBuild;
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
  return voxa::RunRuntime(argc, argv, tools);
}
