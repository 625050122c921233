// Where this program lives, for files that travel beside it.
#pragma once

#include <string>

namespace voxa {

// Empty when the system cannot tell.
std::string ExecutablePath();
// "." when the system cannot tell.
std::string ExecutableDirectory();

}  // namespace voxa
