#include "core/fatal_error.h"

#include <cstdio>
#include <cstdlib>

namespace voxa {

namespace {
ErrorBoxHandler errorBox = nullptr;
}

void SetErrorBoxHandler(ErrorBoxHandler handler) { errorBox = handler; }

void FatalError(const std::string& message) {
  std::fprintf(stderr, "VOXA Error: %s\n", message.c_str());
  std::fflush(stderr);
  if (errorBox) errorBox("VOXA Error", message.c_str());
  // Other threads may still run; static destructors must not race them.
  std::_Exit(1);
}

}  // namespace voxa
