// A render host whose answers a test sets, installed for the lifetime of a scope.
#pragma once

#include <memory>

#include "render/render_host.h"

namespace voxa::testing {

class FixedRenderHost : public RenderHost {
 public:
  TGLDriverBase* Driver() override { return driver; }
  float Time() override { return time; }
  float DeltaTime() override { return deltaTime; }
  bool FrameLagging() override { return frameLagging; }
  int ViewportWidth() override { return viewportWidth; }
  int ViewportHeight() override { return viewportHeight; }
  float ViewportRatio() override { return viewportRatio; }
  int ScreenWidth() override { return screenWidth; }
  void UpdateViewport() override {}
  void UpdateViewportFor(int, int) override {}
  RenderState* State() override { return state.get(); }

  TGLDriverBase* driver = nullptr;
  // The built-in font of the test's texts, gone with the host (or a fresh one
  // assigned over it).
  std::shared_ptr<RenderState> state = std::make_shared<RenderState>();
  float time = 0, deltaTime = 0, viewportRatio = 1;
  bool frameLagging = false;
  int viewportWidth = 640, viewportHeight = 480, screenWidth = 640;
};

// Registers a host and puts the previous one back.
class ScopedRenderHost {
 public:
  explicit ScopedRenderHost(RenderHost* host) : previous(GetRenderHost()) { SetRenderHost(host); }
  ~ScopedRenderHost() { SetRenderHost(previous); }
  ScopedRenderHost(const ScopedRenderHost&) = delete;
  ScopedRenderHost& operator=(const ScopedRenderHost&) = delete;

 private:
  RenderHost* previous;
};

}  // namespace voxa::testing
