// The per-frame steps of the application that touch the framebuffer and the
// fixed lighting state: viewport, clearing, the default light, the end of drawing.
#pragma once

#include "math/vector_types.h"

namespace voxa {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

void SetViewport(const PixelRect& viewport);
// Clears colour and depth inside `viewport`; with `letterbox` the rest of the
// window is cleared black first, so the bands around a picture of fixed ratio
// stay black.
void ClearFrame(const Color& color, const PixelRect& viewport, bool letterbox);
void SetAmbientLight(const Color& ambient);
// Light 0 as a directional light from `position` (used when a project has no lights).
void SetDefaultLightDirection(const Vector3& position);
// Hands the frame's drawing to the GPU before it is read back or swapped.
void FinishDrawing();

}  // namespace voxa
