/*
 * Keeps one process-wide host pointer through which driver and frame-time queries go, with
 * fallbacks when it is null, and builds the default text font lazily.
 */
#include "render/render_host.h"

#include <atomic>

#include "render/gl_drivers.h"
#include "render/render_components.h"

namespace voxa {

namespace {
std::atomic<RenderHost*> currentHost{nullptr};
}

RenderHost* GetRenderHost() { return currentHost.load(std::memory_order_acquire); }

// The release store pairs with the acquire load, so a reader seeing the pointer also sees the
// host's earlier writes.
void SetRenderHost(RenderHost* host) { currentHost.store(host, std::memory_order_release); }

TGLDriverBase* HostDriver() {
  RenderHost* host = GetRenderHost();
  return host ? host->Driver() : nullptr;
}

TGLDriverBase* ContentDriver() {
  TGLDriverBase* driver = HostDriver();
  return driver ? driver : ContextDriver();
}

float HostDeltaTime() {
  RenderHost* host = GetRenderHost();
  return host ? host->DeltaTime() : 0;
}

RenderState::~RenderState() { ReleaseGpuResources(); }

TFont& RenderState::DefaultFont(TKComponent* application) {
  // Later calls ignore their application argument until the font is released.
  if (!defaultFont) {
    defaultFont = voxa::Create<TFont>();
    defaultFont->App = application;
  }
  return *defaultFont;
}

void RenderState::ReleaseGpuResources() {
  delete defaultFont;
  // Without this the destructor would delete the font twice.
  defaultFont = nullptr;
}

}  // namespace voxa
