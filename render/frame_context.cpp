/*
 * Forwards each request to the source held in one atomic pointer, if there is one.
 */
#include "render/frame_context.h"

#include <atomic>

namespace voxa {

namespace {
std::atomic<FrameContextSource> frameContextSource{nullptr};
}  // namespace

void SetFrameContextSource(FrameContextSource source) { frameContextSource.store(source); }

FrameContext GetFrameContext(TKComponent& command) {
  // Loaded once, so the test and the call use the same pointer.
  FrameContextSource source = frameContextSource.load();
  return source ? source(command) : FrameContext{};
}

}  // namespace voxa
