// Off-screen render targets: selecting one for drawing, through the driver.
#pragma once

namespace voxa {

class TRenderTarget;

// The target drawing goes to, or null for the window.
extern TRenderTarget* ActiveRenderTarget;

struct TargetSize {
  int width = 0, height = 0;
};
// In pixels, from the custom sizes or the codes and the viewport of the window.
TargetSize RenderTargetSize(const TRenderTarget& target, int viewportWidth, int viewportHeight);
// The size the texture is allocated at (powers of two with AutoPowerOfTwo).
TargetSize RenderTargetAllocation(const TRenderTarget& target, TargetSize size);

// Makes the target's objects on first use, binds it, sets the viewport to it and
// clears it when asked.
void ActivateRenderTarget(TRenderTarget& target);

}  // namespace voxa
