#include "app/runtime.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/project_reader.h"
#include "tools/cli.h"

namespace voxa {

bool ParseRuntimeArguments(int argc, char** argv, RuntimeOptions& options) {
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (argument[0] != '-' || argument[1] == 0) {
      if (options.projectPath) return false;
      options.projectPath = argument;
      continue;
    }
    for (const char* letter = argument + 1; *letter; letter++) {
      switch (*letter) {
        case 'f': options.forceFullscreen = true; break;
        case 'w': options.forceWindow = true; break;
        case 's': options.noSound = true; break;
        default: return false;
      }
    }
  }
  return true;
}

int RunRuntime(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  RuntimeOptions options;
  if (!ParseRuntimeArguments(argc, argv, options)) {
    std::fprintf(stderr, "voxa: unknown argument\n%s", kUsage);
    return 2;
  }
  TKComponent* application = LoadApplication(options.projectPath);
  std::printf("Project loaded.\n");
  delete application;
  return 0;
}

}  // namespace voxa
