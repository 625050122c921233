// Applications for tests: made outside any project, destroyed with the test.
#pragma once

#include <memory>

#include "app/application.h"
#include "app/script_host.h"

namespace voxa::testing {

inline std::unique_ptr<TKApplication> NewApplication() {
  return std::unique_ptr<TKApplication>(Create<TKApplication>());
}

// The application the script host acts on (quit, centerMouse, driver matrices)
// for the scope's lifetime; the previous one afterwards.
class RunningApplicationScope {
 public:
  explicit RunningApplicationScope(TKApplication* application) : previous_(RunningApplication()) {
    SetRunningApplication(application);
  }
  ~RunningApplicationScope() { SetRunningApplication(previous_); }
  RunningApplicationScope(const RunningApplicationScope&) = delete;
  RunningApplicationScope& operator=(const RunningApplicationScope&) = delete;

 private:
  TKApplication* previous_;
};

}  // namespace voxa::testing
