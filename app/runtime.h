// The program as a player starts it: switches, the project, then the application.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/run_options.h"

namespace voxa {

class TKComponent;

// The switches and options of a run, as the usage text's first lines give them.
extern const char kRuntimeUsage[];

// Only arguments after the program path that start with '-' are switches: every
// letter of such an argument counts (f, w, s); "--" options take their values.
// False with a message in `error` for anything unknown or malformed.
bool ParseRuntimeArguments(int argc, char** argv, RunOptions& options, std::string& error);

// What a run takes from the authoring tools above it: the executable's whole
// usage text (printed after a bad argument), the text form of the tree that
// --dump-state writes, and the build of a text project (a path ending in
// ".json") into project data and the files it reads (itself first), false with
// the messages to print.
struct RuntimeTools {
  const char* usage = kRuntimeUsage;
  std::function<std::string(TKComponent& root)> writeStateText;
  std::function<bool(const std::string& path, std::vector<uint8_t>& data, std::vector<std::string>& files,
                     std::string& errors)>
      buildTextProject;
};
int RunRuntime(int argc, char** argv, const RuntimeTools& tools);

}  // namespace voxa
