// A graphics object that a component holds on the renderer's behalf. The renderer
// makes it on first use and releases the GPU side in its destructor, so layers
// below the renderer hold and drop such objects without calling the graphics
// library (ResetGpuResources, content rebuilt, component destroyed).
#pragma once

namespace voxa {

class GpuResource {
 public:
  virtual ~GpuResource() = default;
};

}  // namespace voxa
