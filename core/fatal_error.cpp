#include "core/fatal_error.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace voxa {

namespace {

ErrorBoxHandler errorBox = nullptr;

// Nobody may be there to click the box (a launcher, a test harness on a virtual
// display): the process ends after this long whatever the box is doing.
constexpr auto kErrorBoxTimeout = std::chrono::seconds(10);

void ShowBoxWithTimeout(const std::string& message) {
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto closed = std::make_shared<bool>(false);
  std::thread([done, closed, message, box = errorBox] {
    box("VOXA Error", message.c_str());
    std::lock_guard guard(done->first);
    *closed = true;
    done->second.notify_all();
  }).detach();
  std::unique_lock lock(done->first);
  done->second.wait_for(lock, kErrorBoxTimeout, [&] { return *closed; });
}

}  // namespace

void SetErrorBoxHandler(ErrorBoxHandler handler) { errorBox = handler; }

void FatalError(const std::string& message) {
  std::fprintf(stderr, "VOXA Error: %s\n", message.c_str());
  std::fflush(stderr);
  // Without threads no timeout can run beside the box; a page's box does not block.
  if (errorBox && VOXA_THREADS) ShowBoxWithTimeout(message);
  if (errorBox && !VOXA_THREADS) errorBox("VOXA Error", message.c_str());
  // Other threads may still run; static destructors must not race them.
  std::_Exit(1);
}

}  // namespace voxa
