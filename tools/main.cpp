// The voxa executable: the authoring commands, else the runtime.
#include <string>

#include "app/all_classes.h"
#include "app/runtime.h"
#include "tools/cli.h"
#include "tools/text_format.h"

int main(int argc, char** argv) {
  voxa::RegisterAllClasses();
  if (argc > 1 && voxa::IsToolCommand(argv[1])) return voxa::RunToolCommand(argc - 1, argv + 1);
  const voxa::RuntimeTools tools{.usage = voxa::kUsage.c_str(), .writeStateText = voxa::WriteStateText};
  return voxa::RunRuntime(argc, argv, tools);
}
