// A game ships as one file: a copy of the runtime with its project appended,
// followed by a trailer the runtime looks for in its own executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

// Both take binary project data and throw std::runtime_error when a file cannot
// be read or written. Any project already bound into the runtime is replaced.
std::vector<char> BoundExecutable(const std::string& runtimePath, const std::vector<uint8_t>& project);
// Writes the bound executable to outputPath and makes it executable.
void BindProject(const std::string& runtimePath, const std::vector<uint8_t>& project, const std::string& outputPath);

}  // namespace voxa
