// What the 2D render commands (sprites, text, particles, beams) read from the
// running application. The renderer sits below the application, so the
// application installs the source at start-up; without one (tools, most tests)
// there is no driver and time stands still.
#pragma once

#include <cstdint>

namespace voxa {

class TGLDriverBase;
class TKComponent;

struct FrameContext {
  // Null while there is no window: drawing commands then do nothing.
  TGLDriverBase* Driver = nullptr;
  float DeltaTime = 0;
  // Width / height of the viewport.
  float ViewportRatio = 1;
  int32_t ScreenWidth = 0;
  bool FrameLagging = false;
};

// For the application the command belongs to.
using FrameContextSource = FrameContext (*)(TKComponent& command);
void SetFrameContextSource(FrameContextSource source);
FrameContext GetFrameContext(TKComponent& command);

}  // namespace voxa
