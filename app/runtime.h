// The program as a player starts it: switches, the project, then the application.
#pragma once

#include <string>

namespace voxa {

struct RuntimeOptions {
  bool forceFullscreen = false;
  bool forceWindow = false;
  bool noSound = false;
  const char* projectPath = nullptr;
  // Deterministic runs for tests and tools.
  int frames = 0;
  double step = 0;
  std::string screenshotPath;
  std::string dumpStatePath;
  int width = 0, height = 0;
  bool headless = false;
};

// Only arguments after the program path that start with '-' are switches: every
// letter of such an argument counts (f, w, s); "--" options take their values.
// False with a message in `error` for anything unknown or malformed.
bool ParseRuntimeArguments(int argc, char** argv, RuntimeOptions& options, std::string& error);
int RunRuntime(int argc, char** argv);

}  // namespace voxa
