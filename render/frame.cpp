/*
 * Thin wrappers over the GL entry points, which must be resolved before the first call; a
 * letterboxed ClearFrame also needs glScissor, which LoadGLExtensions fills in.
 */
#include "render/frame.h"

#include "render/gl_api.h"

namespace voxa {

void SetViewport(const PixelRect& viewport) { glViewport(viewport.x, viewport.y, viewport.width, viewport.height); }

void ClearFrame(const Color& color, const PixelRect& viewport, bool letterbox) {
  if (letterbox) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear ignores the viewport but obeys the scissor box.
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport.x, viewport.y, viewport.width, viewport.height);
  }
  glClearColor(color.r, color.g, color.b, color.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (letterbox) glDisable(GL_SCISSOR_TEST);
}

void SetAmbientLight(const Color& ambient) { glLightModelfv(GL_LIGHT_MODEL_AMBIENT, &ambient.r); }

void SetDefaultLightDirection(const Vector3& position) {
  const float direction[4] = {position.x, position.y, position.z, 0};
  // The fourth component 0 makes this a direction, and GL transforms it by the model-view matrix
  // current at this call.
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
}

void FinishDrawing() { glFlush(); }

}  // namespace voxa
