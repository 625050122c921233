// The runtime's last word: a message for the user, then exit with status 1.
#pragma once

#include <string>

namespace voxa {

// Shows the "VOXA Error" box when the platform layer installed one, always
// prints the message to stderr, then exits with status 1.
[[noreturn]] void FatalError(const std::string& message);

using ErrorBoxHandler = void (*)(const char* caption, const char* message);
void SetErrorBoxHandler(ErrorBoxHandler handler);

}  // namespace voxa
