// Where the runtime's project comes from: a project bound into the executable,
// else the path given, else "voxa.dat" beside the executable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/project_reader.h"

namespace voxa {

// Trailer that `bind` appends after the project bytes in a copy of the runtime.
constexpr char kEmbeddedMagic[8] = {'V', 'O', 'X', 'A', 'P', 'R', 'J', '1'};
constexpr int kEmbeddedTrailerSize = 16;  // magic, then the project size as uint64

// The project bound into this executable, or null. The bytes stay mapped while
// the stream or the tree read from it lives.
std::unique_ptr<TKInputStream> OpenEmbeddedProject();

// Ends the process through FatalError when there is no project or it is malformed
// or its root is not an application.
TKComponent* LoadApplication(const char* commandLinePath);
// The same for project data built in memory, which the application keeps; source
// names it in messages.
TKComponent* LoadApplicationFromData(std::vector<uint8_t> data, const std::string& source);
// A project read from a path, built or as text, finds its own files in its folder.
void UseFolderOfProject(const std::string& projectPath);

}  // namespace voxa
