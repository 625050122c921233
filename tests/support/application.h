// Applications for tests: made outside any project, destroyed with the test.
#pragma once

#include <memory>

#include "app/application.h"

namespace voxa::testing {

inline std::unique_ptr<TKApplication> NewApplication() {
  return std::unique_ptr<TKApplication>(Create<TKApplication>());
}

}  // namespace voxa::testing
