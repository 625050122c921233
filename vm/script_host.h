// The running application as the script engine reaches it. The engine sits below
// the application, so the application registers itself here at start-up; without a
// host (tools, most tests) the built-ins that need one pop their arguments and do
// nothing, and commands read time 0.
#pragma once

#include <cstdint>

#include "math/vector_types.h"

namespace voxa {

class TKComponent;
struct Matrix4;

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // The application time and frame delta of the tree the component belongs to.
  virtual float Time(TKComponent& context) = 0;
  virtual float DeltaTime(TKComponent& context) = 0;
  // What the built-ins without a component act on: the running application.
  virtual void Quit() = 0;
  virtual void CenterMouse() = 0;
  // Window pixels (y down) to -1..1 viewport coordinates (y up), as MousePosition is converted.
  virtual void WindowToViewport(int x, int y, float& outX, float& outY) = 0;
  // False when there is no graphics driver; the matrix is then left as it is.
  virtual bool GetDriverMatrix(int32_t mode, Matrix4& matrix) = 0;
  virtual void SetDriverMatrix(int32_t mode, const Matrix4& matrix) = 0;
};

// Null until the application registers. Any thread may read it.
ScriptHost* GetScriptHost();
void SetScriptHost(ScriptHost* host);

}  // namespace voxa
