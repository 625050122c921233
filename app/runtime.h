// The program as a player starts it: switches, the project, then the application.
#pragma once

namespace voxa {

struct RuntimeOptions {
  bool forceFullscreen = false;
  bool forceWindow = false;
  bool noSound = false;
  const char* projectPath = nullptr;
};

// Only arguments after the program path that start with '-' are switches; every
// letter of such an argument counts (f, w, s). False for anything unknown.
bool ParseRuntimeArguments(int argc, char** argv, RuntimeOptions& options);
int RunRuntime(int argc, char** argv);

}  // namespace voxa
