/*
 * Keeps one process-wide host pointer in an atomic, stored with release and loaded with acquire,
 * so a thread that sees the pointer also sees the host's earlier set-up.
 */
#include "render/render_host.h"

#include <atomic>

namespace voxa {

namespace {
std::atomic<RenderHost*> currentHost{nullptr};
}

RenderHost* GetRenderHost() { return currentHost.load(std::memory_order_acquire); }

void SetRenderHost(RenderHost* host) { currentHost.store(host, std::memory_order_release); }

TGLDriverBase* HostDriver() {
  RenderHost* host = GetRenderHost();
  return host ? host->Driver() : nullptr;
}

float HostDeltaTime() {
  RenderHost* host = GetRenderHost();
  return host ? host->DeltaTime() : 0;
}

}  // namespace voxa
