/*
 * Registers all classes before anything else, then runs a tool command if one is named, otherwise
 * the runtime.
 */
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/all_classes.h"
#include "app/runtime.h"
#include "tools/cli.h"

int main(int argc, char** argv) {
  voxa::RegisterAllClasses();
  if (argc > 1 && voxa::IsToolCommand(argv[1])) return voxa::RunToolCommand(argc - 1, argv + 1);
  return voxa::RunRuntime(argc, argv);
}
