// The authoring commands of the voxa executable: build, dump, bind, classes, disasm.
#pragma once

#include <string>

namespace voxa {

bool IsToolCommand(const std::string& word);
// argv[0] is the command name. Returns the process exit status.
int RunToolCommand(int argc, char** argv);
// The whole usage text of the executable: the runtime's, then the tools'.
extern const std::string kUsage;

}  // namespace voxa
