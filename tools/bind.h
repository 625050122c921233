// A game ships as one file: a copy of the runtime with its project appended,
// followed by a trailer the runtime looks for in its own executable.
#pragma once

#include <string>

namespace voxa {

// Throws std::runtime_error when a file cannot be read or written. Any project
// already bound into the runtime is replaced.
void BindProject(const std::string& runtimePath, const std::string& projectPath, const std::string& outputPath);

}  // namespace voxa
